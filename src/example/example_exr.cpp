// The example paintings written as EXR files.
#include "example.hpp"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgba.h>
#include <ImfRgbaFile.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace texshift::example {

// Turns a painting held as separate colour planes into EXR files through the OpenEXR library. One
// writer collects named planes, either a single float Y or half diffuse with float specular; the
// other writes RGB or RGBA as half or 32-bit float. Both check the array sizes first, then
// describe their buffers as addresses with strides and write all rows in one call. The library
// keeps only those addresses, so the buffers must stay alive until writePixels returns. A failure
// while writing comes out as std::runtime_error naming the path.
void WriteChannelsExr(const Painting& p, const std::string& path, MapChannels channels) {
  const std::size_t n = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  // `covered` is left out of the check because no alpha is written here.
  if (p.width < 1 || p.height < 1 || p.r.size() != n || p.g.size() != n || p.b.size() != n) {
    throw std::invalid_argument("WriteChannelsExr: channel sizes do not match the image size");
  }
  struct Plane {
    const char* name;
    Imf::PixelType type;
    std::vector<float> values;
    std::vector<half> halves;
  };
  std::vector<Plane> planes;
  if (channels == MapChannels::FloatY) {
    planes.push_back({"Y", Imf::FLOAT, p.r, {}});
  } else {
    const std::vector<float>* rgb[3] = {&p.r, &p.g, &p.b};
    static const char* const kDiffuse[3] = {"diffuse.R", "diffuse.G", "diffuse.B"};
    static const char* const kSpecular[3] = {"specular.R", "specular.G", "specular.B"};
    for (int c = 0; c < 3; ++c) planes.push_back({kDiffuse[c], Imf::HALF, *rgb[c], {}});
    for (int c = 0; c < 3; ++c) {
      std::vector<float> inverse(n);
      // The second layer mirrors the first: a diffuse value of 0.25 gives specular 0.75.
      for (std::size_t i = 0; i < n; ++i) inverse[i] = 1.0f - (*rgb[c])[i];
      planes.push_back({kSpecular[c], Imf::FLOAT, std::move(inverse), {}});
    }
  }
  Imf::Header header(p.width, p.height);
  header.compression() = Imf::ZIP_COMPRESSION;
  Imf::FrameBuffer frame;
  const std::size_t W = static_cast<std::size_t>(p.width);
  // Taken by reference because the slices point into the plane's own vectors; a copy would die
  // with each pass and leave dangling addresses.
  for (Plane& plane : planes) {
    header.channels().insert(plane.name, Imf::Channel(plane.type));
    if (plane.type == Imf::HALF) {
      // Converts float to half. This must come before data() is taken, since assign allocates the
      // storage; at W = 512 a row then spans 1024 bytes.
      plane.halves.assign(plane.values.begin(), plane.values.end());
      frame.insert(plane.name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(plane.halves.data()), sizeof(half),
                                          sizeof(half) * W));
    } else {
      frame.insert(plane.name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(plane.values.data()), sizeof(float),
                                          sizeof(float) * W));
    }
  }
  try {
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(p.height);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot write " + path + ": " + e.what());
  }
}

void WriteExr(const Painting& p, const std::string& path, bool float32, bool alpha) {
  if (p.width < 1 || p.height < 1) throw std::invalid_argument("WriteExr: image size must be positive");
  // Widened before multiplying, so a large image does not overflow int; the check above keeps
  // negative sizes out of the cast.
  const std::size_t n = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  if (p.r.size() != n || p.g.size() != n || p.b.size() != n || p.covered.size() != n) {
    throw std::invalid_argument("WriteExr: channel sizes do not match the image size");
  }
  try {
    if (float32) {
      // Four float channels, uncompressed, through the general interface.
      std::vector<float> planes[4];
      for (std::vector<float>& plane : planes) plane.resize(n);
      const long long count = static_cast<long long>(n);
#pragma omp parallel for schedule(static)
      for (long long i = 0; i < count; ++i) {
        const std::size_t t = static_cast<std::size_t>(i);
        planes[0][t] = p.r[t];
        planes[1][t] = p.g[t];
        planes[2][t] = p.b[t];
        planes[3][t] = p.covered[t] ? 1.0f : 0.0f;
      }
      Imf::Header header(p.width, p.height);
      header.compression() = Imf::NO_COMPRESSION;
      Imf::FrameBuffer frame;
      static const char* const kChannels[4] = {"R", "G", "B", "A"};
      // Without alpha the fourth plane is still filled but never registered, so the file holds
      // three channels.
      for (int c = 0; c < (alpha ? 4 : 3); ++c) {
        header.channels().insert(kChannels[c], Imf::Channel(Imf::FLOAT));
        frame.insert(kChannels[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes[c].data()),
                                              sizeof(float), sizeof(float) * static_cast<std::size_t>(p.width)));
      }
      Imf::OutputFile file(path.c_str(), header);
      file.setFrameBuffer(frame);
      file.writePixels(p.height);
    } else {
      std::vector<Imf::Rgba> pixels(n);
      const long long count = static_cast<long long>(n);
#pragma omp parallel for schedule(static)
      for (long long i = 0; i < count; ++i) {
        const std::size_t t = static_cast<std::size_t>(i);
        pixels[t] = Imf::Rgba(p.r[t], p.g[t], p.b[t], p.covered[t] ? 1.0f : 0.0f);
      }
      Imf::RgbaOutputFile file(path.c_str(), p.width, p.height, alpha ? Imf::WRITE_RGBA : Imf::WRITE_RGB);
      // Strides here count pixels, not bytes as in Imf::Slice.
      file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(p.width));
      file.writePixels(p.height);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot write " + path + ": " + e.what());
  }
}

}  // namespace texshift::example
