#include "texture/texture.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <half.h>

#include "common/input_file.hpp"
#include "common/log.hpp"
#include "texture/exr_header.hpp"
#include "texture/replace_file.hpp"

namespace texshift {

void Texture::LoadEXR(const char* fileName) {
  LogLine("LoadEXR ", fileName);
  ReadEXR(fileName, true);
  LogLine("Done!");
}

void Texture::ReadEXR(const char* fileName, bool useTeam) {
  CheckInputFile(fileName);
  // The header is checked on its own first, so that a file declaring a
  // window or tables far beyond its contents is refused before the full
  // reader allocates anything for it.
  InspectExr(fileName);
  Imf::RgbaInputFile file(fileName, Imf::globalThreadCount());
  const Imath::Box2i window = file.dataWindow();

  // Sizes are checked again, in 64 bits, on the window this reader found:
  // every plane index must fit a signed 32-bit integer.
  const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
  constexpr std::int64_t kMaxTexels = std::numeric_limits<std::int32_t>::max();
  if (w < 1 || h < 1) throw std::runtime_error("empty data window");
  if (w > kMaxTexels || h > kMaxTexels || w * h > kMaxTexels) {
    throw std::runtime_error("data window of " + std::to_string(w) + " x " + std::to_string(h) +
                             " texels exceeds the limit of 2147483647 texels");
  }
  width = static_cast<std::int32_t>(w);
  height = static_cast<std::int32_t>(h);
  outWidth = width;
  outHeight = height;

  pixels.resizeErase(height, width);
  // The library addresses file pixel (x, y) at base + x + y * width; shift the
  // base so the window's first pixel lands on pixels[0][0]. Done in integer
  // arithmetic: the shifted address may lie outside the buffer.
  const std::int64_t shift = std::int64_t{window.min.x} + std::int64_t{window.min.y} * w;
  const auto base = reinterpret_cast<std::uintptr_t>(&pixels[0][0]) -
                    static_cast<std::uintptr_t>(shift) * sizeof(Imf::Rgba);
  file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(base), 1, static_cast<std::size_t>(width));
  file.readPixels(window.min.y, window.max.y);

  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (Plane* plane : {&inR, &inG, &inB, &accR, &accG, &accB, &weight}) {
    plane->assign(n, 0.0f);
  }

  const Imf::Rgba* px = &pixels[0][0];
  const std::int32_t W = width, H = height;
  // Row by row, so every thread streams through contiguous memory.
#pragma omp parallel for schedule(static) if (useTeam)
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      const std::int32_t i = x + y * W;
      inR[i] = static_cast<float>(px[i].r);
      inG[i] = static_cast<float>(px[i].g);
      inB[i] = static_cast<float>(px[i].b);
    }
  }
}

void Texture::WriteEXR(const char* fileName) {
  LogLine("WriteEXR ", fileName);
  PendingFile pending;
  BeginReplacement(fileName, pending);
  EncodeEXR(pending, true);
  CommitReplacement(pending);
  LogLine("Done!");
}

void Texture::EncodeEXR(const PendingFile& pending, bool useTeam) {
  {
    const std::int32_t W = outWidth, H = outHeight;
    Imf::RgbaOutputFile file(pending.tempPath.c_str(), W, H, Imf::WRITE_RGBA, 1.0f,
                             Imath::V2f(0.0f, 0.0f), 1.0f, Imf::INCREASING_Y,
                             Imf::PIZ_COMPRESSION, Imf::globalThreadCount());
    // The input's RGBA buffer, no longer needed once the planes hold its
    // colour, is the right size: reuse it rather than hold a second one.
    if (pixels.height() != H || pixels.width() != W) pixels.resizeEraseUnsafe(H, W);
    Imf::Rgba* px = &pixels[0][0];
    const half one(1.0f), zero(0.0f);
#pragma omp parallel for schedule(static) if (useTeam)
    for (std::int32_t y = 0; y < H; ++y) {
      for (std::int32_t x = 0; x < W; ++x) {
        const std::int32_t i = x + y * W;
        px[i].r = half(accR[i]);
        px[i].g = half(accG[i]);
        px[i].b = half(accB[i]);
        // Alpha marks coverage: texels no sample reached are transparent, so
        // standard tools can fill the gutters.
        px[i].a = static_cast<double>(weight[i]) > 0.001 ? one : zero;
      }
    }
    file.setFrameBuffer(px, 1, static_cast<std::size_t>(W));
    file.writePixels(H);
  }  // the file is complete and closed here
}

void SizeResult(Texture& texture, std::int32_t outWidth, std::int32_t outHeight) {
  const std::size_t n = static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight);
  texture.outWidth = outWidth;
  texture.outHeight = outHeight;
  // The data channels' planes, and any other the loader gave the record (an
  // EXR texture's three colour planes, say), are resized; each is released
  // first, so the old and new sizes are never held at once.
  for (int c = 0; c < 4; ++c) {
    Texture::Plane& plane = texture.AccPlane(c);
    const bool used = c < texture.channels || !plane.empty();
    Texture::Plane().swap(plane);
    if (used) plane.assign(n, 0.0f);
  }
  Texture::Plane().swap(texture.weight);
  texture.weight.assign(n, 0.0f);
}

}  // namespace texshift
