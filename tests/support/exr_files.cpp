#include "exr_files.hpp"

#include <cstdint>
#include <cstring>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <half.h>

namespace texshift::testing {

// The value a test file holds in channel c at texel i: distinct per texel
// and channel, and exact in half (integers up to 2048 over 64, plus c).
float ValueAt(int c, std::size_t i, Imf::PixelType type) {
  if (type == Imf::UINT) return static_cast<float>(i * 7 + static_cast<std::size_t>(c));
  if (type == Imf::FLOAT) return 10.0f + static_cast<float>(i % 1024) * 1e-5f + static_cast<float>(c);
  return static_cast<float>(i % 2048) / 64.0f + static_cast<float>(c);
}

// Writes a W × H scanline EXR of `channels`, channel c of texel i being
// ValueAt(c, i, its type).
void WriteChannels(const std::string& path, int W, int H, const std::vector<Channel>& channels,
                   Imf::Compression compression) {
  Imf::Header header(W, H);
  header.compression() = compression;
  const std::size_t n = static_cast<std::size_t>(W) * H;
  // Samples of each channel's own type, 4 bytes apart whatever the type.
  std::vector<std::vector<std::uint32_t>> planes;
  Imf::FrameBuffer frame;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const Imf::PixelType type = channels[c].type;
    header.channels().insert(channels[c].name, Imf::Channel(type));
    planes.emplace_back(n);
    for (std::size_t i = 0; i < n; ++i) {
      const float v = ValueAt(static_cast<int>(c), i, type);
      std::uint32_t bits = 0;
      if (type == Imf::UINT) bits = static_cast<std::uint32_t>(v);
      if (type == Imf::HALF) bits = half(v).bits();
      if (type == Imf::FLOAT) std::memcpy(&bits, &v, 4);
      planes[c][i] = bits;
    }
  }
  for (std::size_t c = 0; c < channels.size(); ++c) {
    frame.insert(channels[c].name, Imf::Slice(channels[c].type, reinterpret_cast<char*>(planes[c].data()), 4, 4 * W));
  }
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(frame);
  file.writePixels(H);
}

ExrChannels ReadChannels(const std::string& path) {
  Imf::InputFile file(path.c_str());
  ExrChannels r;
  const Imath::Box2i w = file.header().dataWindow();
  r.width = w.max.x - w.min.x + 1;
  r.height = w.max.y - w.min.y + 1;
  r.compression = file.header().compression();
  Imf::FrameBuffer frame;
  for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it) {
    r.types[it.name()] = it.channel().type;
    auto& v = r.values[it.name()];
    v.assign(static_cast<std::size_t>(r.width) * r.height, 0.0f);
    frame.insert(it.name(), Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(v.data()), 4, 4 * r.width));
  }
  file.setFrameBuffer(frame);
  file.readPixels(w.min.y, w.max.y);
  return r;
}

}  // namespace texshift::testing
