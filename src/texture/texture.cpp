#include "texture/texture.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <half.h>
#include <omp.h>

#include "common/log.hpp"
#include "texture/exr_half_bands.hpp"
#include "texture/exr_header.hpp"
#include "texture/exr_stream.hpp"
#include "texture/half_convert.hpp"
#include "texture/replace_file.hpp"

namespace texshift {

void Texture::LoadEXR(const char* fileName) {
  LogLine("LoadEXR ", fileName);
  ReadEXR(fileName, true);
  LogLine("Done!");
}

namespace {

// Values converted per task in the wide conversion loops.
constexpr std::size_t kBlock = std::size_t{1} << 16;

// Files of fewer texels are decoded and encoded on the caller's thread alone
// unless the library's threads are running already: for them the threads'
// start (stacks and allocator arenas, address space that a capped process
// may lack) is not worth it.
constexpr std::int64_t kThreadedTexels = std::int64_t{1} << 20;

// Gives the EXR library as many threads as the run has (the OpenMP team
// size), once, so that decoding and encoding use every core. Without them
// (a failure to start threads), files are decoded on the caller's thread.
void StartExrThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      Imf::setGlobalThreadCount(std::max(1, omp_get_max_threads()));
    } catch (...) {
    }
  });
}

// Whether the file's red, green and blue are plain channels "R", "G", "B" of
// one pixel type, half or float, at full resolution, with no luminance or
// chroma channels: then reading them as floats straight into the planes gives
// what the RGBA reader gives (for float channels once rounded through half).
bool PlainRgb(const Imf::Header& header, Imf::PixelType& type) {
  const Imf::ChannelList& channels = header.channels();
  for (const char* name : {"Y", "RY", "BY"}) {
    if (channels.findChannel(name) != nullptr) return false;
  }
  const Imf::Channel* r = channels.findChannel("R");
  const Imf::Channel* g = channels.findChannel("G");
  const Imf::Channel* b = channels.findChannel("B");
  if (!r || !g || !b) return false;
  type = r->type;
  for (const Imf::Channel* c : {r, g, b}) {
    if (c->type != type || c->xSampling != 1 || c->ySampling != 1) return false;
  }
  return type == Imf::HALF || type == Imf::FLOAT;
}

// Sets the texture's sizes to those of the data window `window`, checked
// again, in 64 bits, on the window the full reader found: every plane index
// must fit a signed 32-bit integer.
void SizeFromWindow(Texture& texture, const Imath::Box2i& window) {
  const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
  constexpr std::int64_t kMaxTexels = std::numeric_limits<std::int32_t>::max();
  if (w < 1 || h < 1) throw std::runtime_error("empty data window");
  if (w > kMaxTexels || h > kMaxTexels || w * h > kMaxTexels) {
    throw std::runtime_error("data window of " + std::to_string(w) + " x " + std::to_string(h) +
                             " texels exceeds the limit of 2147483647 texels");
  }
  texture.width = texture.outWidth = static_cast<std::int32_t>(w);
  texture.height = texture.outHeight = static_cast<std::int32_t>(h);
}

void RoundPlaneThroughHalf(Texture::Plane& plane, bool useTeam) {
  float* values = plane.data();
  const std::size_t n = plane.size();
  const std::int64_t blocks = static_cast<std::int64_t>((n + kBlock - 1) / kBlock);
#pragma omp parallel for schedule(static) if (useTeam)
  for (std::int64_t k = 0; k < blocks; ++k) {
    const std::size_t begin = static_cast<std::size_t>(k) * kBlock;
    RoundThroughHalf(values + begin, std::min(kBlock, n - begin));
  }
}

// The address the library is to take as pixel (0, 0) of a plane whose
// element 0 is the data window's first pixel, `shift` pixels of `stride`
// bytes from (0, 0). Done in integer arithmetic: the shifted address may lie
// outside the buffer.
char* ShiftedBase(void* first, std::size_t stride, std::int64_t shift) {
  return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(first) -
                                 static_cast<std::uintptr_t>(shift) * stride);
}

// Reads the R, G, B channels (of sample type `type`) of `plain`, whose data
// window `texture` has been sized from, straight into its planes.
void ReadPlainRgb(Texture& texture, Imf::InputFile& plain, Imf::PixelType type, const Imath::Box2i& window,
                  std::int64_t shift, bool useTeam) {
  const std::size_t n = static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height);
  if (texture.lean) {
    // Straight into the half planes: the library rounds float channels to
    // half as the RGBA reader does (Imf::floatToHalf) and copies half ones.
    texture.inHalf.assign(3, Texture::HalfPlane{});
    for (Texture::HalfPlane& plane : texture.inHalf) plane.resize(n);
    if (type == Imf::FLOAT && ReadsInBands(plain)) {
      half* const planes[3] = {texture.inHalf[0].data(), texture.inHalf[1].data(), texture.inHalf[2].data()};
      ReadFloatRgbAsHalves(plain, window, planes);
      return;
    }
    Imf::FrameBuffer frame;
    const std::size_t rowBytes = sizeof(half) * static_cast<std::size_t>(texture.width);
    for (int c = 0; c < 3; ++c) {
      frame.insert(c == 0 ? "R" : c == 1 ? "G" : "B",
                   Imf::Slice(Imf::HALF, ShiftedBase(texture.inHalf[c].data(), sizeof(half), shift), sizeof(half),
                              rowBytes));
    }
    plain.setFrameBuffer(frame);
    plain.readPixels(window.min.y, window.max.y);
    return;
  }
  // Straight into the float planes: the library converts half to float
  // exactly, in its decoding threads, and no RGBA buffer is needed.
  Texture& t = texture;
  for (Texture::Plane* plane : {&t.inR, &t.inG, &t.inB, &t.accR, &t.accG, &t.accB, &t.weight}) {
    plane->assign(n, 0.0f);
  }
  Imf::FrameBuffer frame;
  const std::size_t rowBytes = sizeof(float) * static_cast<std::size_t>(t.width);
  frame.insert("R", Imf::Slice(Imf::FLOAT, ShiftedBase(t.inR.data(), sizeof(float), shift), sizeof(float), rowBytes));
  frame.insert("G", Imf::Slice(Imf::FLOAT, ShiftedBase(t.inG.data(), sizeof(float), shift), sizeof(float), rowBytes));
  frame.insert("B", Imf::Slice(Imf::FLOAT, ShiftedBase(t.inB.data(), sizeof(float), shift), sizeof(float), rowBytes));
  plain.setFrameBuffer(frame);
  plain.readPixels(window.min.y, window.max.y);
  // The RGBA reader's colour is half: float channels are rounded as it
  // rounds them.
  if (type == Imf::FLOAT) {
    for (Texture::Plane* plane : {&t.inR, &t.inG, &t.inB}) RoundPlaneThroughHalf(*plane, useTeam);
  }
}

// Spreads the colour of the RGBA pixels `texture` holds (just read) over its
// input planes: halves when it is lean (the pixels then freed), else floats.
void SpreadRgbaPixels(Texture& texture, bool useTeam) {
  Texture& t = texture;
  const std::size_t n = static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height);
  const Imf::Rgba* px = &t.pixels[0][0];
  const std::int32_t W = t.width, H = t.height;
  if (t.lean) {
    t.inHalf.assign(3, Texture::HalfPlane{});
    for (Texture::HalfPlane& plane : t.inHalf) plane.resize(n);
    half* r = t.inHalf[0].data();
    half* g = t.inHalf[1].data();
    half* b = t.inHalf[2].data();
#pragma omp parallel for schedule(static) if (useTeam)
    for (std::int32_t y = 0; y < H; ++y) {
      for (std::int32_t x = 0; x < W; ++x) {
        const std::int32_t i = x + y * W;
        r[i] = px[i].r;
        g[i] = px[i].g;
        b[i] = px[i].b;
      }
    }
    t.pixels.resizeErase(0, 0);
    return;
  }
  for (Texture::Plane* plane : {&t.inR, &t.inG, &t.inB, &t.accR, &t.accG, &t.accB, &t.weight}) {
    plane->assign(n, 0.0f);
  }
  float* inR = t.inR.data();
  float* inG = t.inG.data();
  float* inB = t.inB.data();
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

}  // namespace

void Texture::ReadEXR(const char* fileName, bool useTeam) {
  // The header is checked on its own first, so that a file declaring a
  // window or tables far beyond its contents is refused before the full
  // reader allocates anything for it.
  const ExrLayout layout = InspectExr(fileName);
  if (std::int64_t{layout.width} * layout.height >= kThreadedTexels) StartExrThreads();
  // Files of plain R, G, B channels are read with the general reader, the
  // others (luminance, chroma, mixed types, ...) with the RGBA reader.
  auto plain = std::make_unique<Imf::InputFile>(fileName, Imf::globalThreadCount());
  Imf::PixelType type = Imf::HALF;
  std::unique_ptr<Imf::RgbaInputFile> rgba;
  if (!PlainRgb(plain->header(), type)) {
    plain.reset();
    rgba = std::make_unique<Imf::RgbaInputFile>(fileName, Imf::globalThreadCount());
  }
  const Imath::Box2i window = plain ? plain->header().dataWindow() : rgba->dataWindow();

  SizeFromWindow(*this, window);
  // The library addresses file pixel (x, y) at base + (x + y * width) * stride;
  // the base is shifted so the window's first pixel lands on element 0.
  const std::int64_t shift = std::int64_t{window.min.x} + std::int64_t{window.min.y} * std::int64_t{width};
  if (plain) {
    ReadPlainRgb(*this, *plain, type, window, shift, useTeam);
    return;
  }
  pixels.resizeErase(height, width);
  rgba->setFrameBuffer(reinterpret_cast<Imf::Rgba*>(ShiftedBase(&pixels[0][0], sizeof(Imf::Rgba), shift)), 1,
                       static_cast<std::size_t>(width));
  rgba->readPixels(window.min.y, window.max.y);
  SpreadRgbaPixels(*this, useTeam);
}

void Texture::WriteEXR(const char* fileName) {
  LogLine("WriteEXR ", fileName);
  PendingFile pending;
  WriteReplacement(fileName, pending, [&](const PendingFile& p) { EncodeEXR(p, true); });
  CommitReplacement(pending);
  LogLine("Done!");
}

void Texture::EncodeEXR(const PendingFile& pending, bool useTeam) {
  const std::int32_t W = outWidth, H = outHeight;
  if (std::int64_t{W} * H >= kThreadedTexels) StartExrThreads();
  WriteExrFile(pending, [&](Imf::OStream& stream) {
    const Imf::Header header(W, H, 1.0f, Imath::V2f(0.0f, 0.0f), 1.0f, Imf::INCREASING_Y,
                             Imf::PIZ_COMPRESSION);
    Imf::RgbaOutputFile file(stream, header, Imf::WRITE_RGBA, Imf::globalThreadCount());
    // Converted and handed to the library a strip of rows at a time, a few
    // of its 32-row compression blocks per thread, so that no buffer of the
    // whole image is needed; the input's RGBA buffer, if the RGBA reader
    // filled one, is released first.
    pixels.resizeErase(0, 0);
    const std::int64_t stripRows =
        std::min<std::int64_t>(H, 32 * 4 * std::max(1, Imf::globalThreadCount()));
    std::vector<Imf::Rgba> strip(static_cast<std::size_t>(stripRows) * static_cast<std::size_t>(W));
    for (std::int64_t y0 = 0; y0 < H; y0 += stripRows) {
      const std::int64_t rows = std::min<std::int64_t>(stripRows, H - y0);
      const std::size_t first = static_cast<std::size_t>(y0) * static_cast<std::size_t>(W);
      const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(W);
      const std::int64_t blocks = static_cast<std::int64_t>((n + kBlock - 1) / kBlock);
      // Alpha marks coverage: texels no sample reached are transparent, so
      // standard tools can fill the gutters.
#pragma omp parallel for schedule(static) if (useTeam)
      for (std::int64_t k = 0; k < blocks; ++k) {
        const std::size_t i = static_cast<std::size_t>(k) * kBlock;
        PackRgba(accR.data() + first + i, accG.data() + first + i, accB.data() + first + i,
                 weight.data() + first + i, strip.data() + i, std::min(kBlock, n - i));
      }
      // The library addresses row y at base + y * W: the base is shifted so
      // that row y0 lands on the strip's first row (in integer arithmetic:
      // the shifted address lies outside the strip).
      const auto base = reinterpret_cast<std::uintptr_t>(strip.data()) - first * sizeof(Imf::Rgba);
      file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(base), 1, static_cast<std::size_t>(W));
      file.writePixels(static_cast<int>(rows));
    }
  });  // the file is complete, closed and on the disk here
}

void StartExrThreadsFor(std::int64_t texels) {
  if (texels >= kThreadedTexels) StartExrThreads();
}

void MakeChannelPlanes(Texture& texture, int channels) {
  texture.channels = channels;
  const std::size_t more = static_cast<std::size_t>(std::max(0, channels - 4));
  texture.inMore.resize(more);
  texture.accMore.resize(more);
}

void ReleaseInput(Texture& texture) {
  for (Texture::Plane* plane : {&texture.inR, &texture.inG, &texture.inB, &texture.inA}) Texture::Plane().swap(*plane);
  for (Texture::Plane& plane : texture.inMore) Texture::Plane().swap(plane);
  std::vector<Texture::HalfPlane>().swap(texture.inHalf);
}

void ReleaseResult(Texture& texture) {
  for (Texture::Plane* plane : {&texture.accR, &texture.accG, &texture.accB, &texture.accA, &texture.weight}) {
    Texture::Plane().swap(*plane);
  }
  for (Texture::Plane& plane : texture.accMore) Texture::Plane().swap(plane);
}

void SizeResult(Texture& texture, std::int32_t outWidth, std::int32_t outHeight) {
  const std::size_t n = static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight);
  texture.outWidth = outWidth;
  texture.outHeight = outHeight;
  // The data channels' planes, and any other the loader gave the record (an
  // EXR texture's three colour planes, say), are resized; each is released
  // first, so the old and new sizes are never held at once.
  const int planes = std::max(4, texture.channels);
  for (int c = 0; c < planes; ++c) {
    Texture::Plane& plane = texture.AccPlane(c);
    const bool used = c < texture.channels || !plane.empty();
    Texture::Plane().swap(plane);
    if (used) plane.assign(n, 0.0f);
  }
  Texture::Plane().swap(texture.weight);
  texture.weight.assign(n, 0.0f);
}

}  // namespace texshift
