#include "texture/exr_channels.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <ImfTileDescription.h>
#include <ImfTiledOutputFile.h>
#include <half.h>

#include "texture/exr_header.hpp"
#include "texture/exr_stream.hpp"
#include "texture/mip_levels.hpp"

namespace texshift {
namespace {

constexpr int kTileSize = 64;

SampleType TypeOf(Imf::PixelType type) {
  switch (type) {
    case Imf::UINT: return SampleType::UInt32;
    case Imf::FLOAT: return SampleType::Float;
    default: return SampleType::Half;
  }
}

Imf::PixelType PixelTypeOf(SampleType type) {
  switch (type) {
    case SampleType::UInt32: return Imf::UINT;
    case SampleType::Float: return Imf::FLOAT;
    default: return Imf::HALF;
  }
}

std::uint64_t BytesOf(SampleType type) { return type == SampleType::Half ? 2 : 4; }

// A channel's layer (its name up to the last '.') and its place within the
// layer: R or Y first, then G, B, A, then every other name.
std::string LayerOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}
int RankInLayer(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(dot + 1);
  if (base == "R" || base == "Y") return 0;
  if (base == "G") return 1;
  if (base == "B") return 2;
  if (base == "A") return 3;
  return 4;
}

ExrChannelSet ChannelsOfHeader(const Imf::Header& header, const std::string& layer) {
  ExrChannelSet set;
  std::vector<std::string> all;
  std::vector<std::string> layers;
  const Imf::ChannelList& list = header.channels();
  for (auto it = list.begin(); it != list.end(); ++it) {
    const std::string name = it.name();
    if (it.channel().xSampling != 1 || it.channel().ySampling != 1) set.subsampled = true;
    const std::string of = LayerOf(name);
    if (!of.empty() && std::find(layers.begin(), layers.end(), of) == layers.end()) layers.push_back(of);
    if (layer.empty() || of == layer) all.push_back(name);
  }
  if (all.empty()) {
    std::string has;
    for (const std::string& l : layers) has += (has.empty() ? "" : ", ") + l;
    throw std::runtime_error(layer.empty() ? std::string("the file has no channel")
                                           : "no layer \"" + layer + "\" in the file (layers: " +
                                                 (has.empty() ? std::string("none") : has) + ")");
  }
  if (set.subsampled) return set;
  if (all.size() > static_cast<std::size_t>(kMaxChannels)) {
    throw std::runtime_error("the file has " + std::to_string(all.size()) + " channels; at most " +
                             std::to_string(kMaxChannels) + " are carried (pick a layer with IN.exr[LAYER])");
  }
  std::stable_sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
    const std::string la = LayerOf(a), lb = LayerOf(b);
    if (la != lb) return la < lb;
    const int ra = RankInLayer(a), rb = RankInLayer(b);
    return ra != rb ? ra < rb : a < b;
  });
  for (const std::string& name : all) {
    set.names.push_back(name);
    set.types.push_back(TypeOf(list.findChannel(name)->type));
    set.sampleBytes += BytesOf(set.types.back());
  }
  return set;
}

// The library addresses file pixel (x, y) at base + (x + y * width) *
// sampleBytes; the base is shifted so that the window's first pixel lands on plane
// element 0 (in integer arithmetic: the address may lie outside the plane).
char* Shifted(void* first, std::int64_t shift, std::size_t sampleBytes = sizeof(float)) {
  return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(first) -
                                 static_cast<std::uintptr_t>(shift) * sampleBytes);
}

// One channel of an output file: its name, stored type, and the data plane
// it comes from (-1: the coverage).
struct OutChannel {
  std::string name;
  Imf::PixelType type;
  int plane;
};

std::vector<OutChannel> OutputLayout(const Texture& t) {
  std::vector<OutChannel> out;
  const ExrType forced = t.format.exrType;
  const auto typed = [forced](SampleType own) {
    return forced == ExrType::Half ? Imf::HALF : forced == ExrType::Float ? Imf::FLOAT : PixelTypeOf(own);
  };
  if (!t.channelNames.empty()) {
    bool alpha = false;
    for (std::size_t c = 0; c < t.channelNames.size(); ++c) {
      out.push_back(OutChannel{t.channelNames[c], typed(t.channelTypes[c]), static_cast<int>(c)});
      alpha = alpha || t.channelNames[c] == "A";
    }
    if (!alpha) out.push_back(OutChannel{"A", typed(SampleType::Half), -1});
    return out;
  }
  // A map from another format: R, G, B (grey in all three) and its alpha
  // or else the coverage, half unless forced.
  const int nc = t.channels;
  const int colour[3] = {0, nc >= 3 ? 1 : 0, nc >= 3 ? 2 : 0};
  const char* names[3] = {"R", "G", "B"};
  for (int k = 0; k < 3; ++k) out.push_back(OutChannel{names[k], typed(SampleType::Half), colour[k]});
  out.push_back(OutChannel{"A", typed(SampleType::Half), nc == 2 ? 1 : nc == 4 ? 3 : -1});
  return out;
}

Imf::Compression CompressionOf(ExrCompression c) {
  switch (c) {
    case ExrCompression::None: return Imf::NO_COMPRESSION;
    case ExrCompression::Rle: return Imf::RLE_COMPRESSION;
    case ExrCompression::Zips: return Imf::ZIPS_COMPRESSION;
    case ExrCompression::Zip: return Imf::ZIP_COMPRESSION;
    case ExrCompression::Piz: return Imf::PIZ_COMPRESSION;
    case ExrCompression::Pxr24: return Imf::PXR24_COMPRESSION;
    case ExrCompression::B44: return Imf::B44_COMPRESSION;
    case ExrCompression::Dwaa: return Imf::DWAA_COMPRESSION;
    case ExrCompression::Dwab: return Imf::DWAB_COMPRESSION;
  }
  return Imf::PIZ_COMPRESSION;
}

// The library writes samples of the file's own type only: half and
// unsigned channels are converted here, a strip of rows at a time, float
// channels are read straight from their planes.
struct Strip {
  std::vector<std::vector<std::uint16_t>> halves;
  std::vector<std::vector<std::uint32_t>> uints;
  std::vector<float> coverage;  // the strip's coverage, when made per strip
};

// As the library converts a float to an unsigned sample: NaN and negatives
// 0, too large the largest, else truncated.
std::uint32_t ToUint(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// A frame buffer holding rows [y0, y1) of a level `width` texels wide whose
// channel k comes from from[k] (that level's planes, row 0 first). With
// `weight` (that level's weight plane), the coverage channels are made from
// it for these rows only, instead of being read from from[k].
Imf::FrameBuffer StripFrame(const std::vector<OutChannel>& channels, const std::vector<const float*>& from,
                            std::int32_t width, std::int32_t y0, std::int32_t y1, Strip& strip, bool useTeam,
                            const float* weight = nullptr) {
  Imf::FrameBuffer frame;
  const std::size_t W = static_cast<std::size_t>(width);
  const std::size_t rowsFirst = static_cast<std::size_t>(y0) * W, n = static_cast<std::size_t>(y1 - y0) * W;
  strip.halves.resize(channels.size());
  strip.uints.resize(channels.size());
  if (weight != nullptr) {
    strip.coverage.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      strip.coverage[i] = static_cast<double>(weight[rowsFirst + i]) > 0.001 ? 1.0f : 0.0f;
    }
  }
  for (std::size_t k = 0; k < channels.size(); ++k) {
    // Channel k's texel i of the strip is plane[first + i].
    const bool stripCoverage = weight != nullptr && channels[k].plane < 0;
    const float* plane = stripCoverage ? strip.coverage.data() : from[k];
    const std::size_t first = stripCoverage ? 0 : rowsFirst;
    const Imf::PixelType type = channels[k].type;
    if (type == Imf::FLOAT && stripCoverage) {
      const auto base = reinterpret_cast<std::uintptr_t>(plane) - rowsFirst * sizeof(float);
      frame.insert(channels[k].name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(base), sizeof(float),
                                                sizeof(float) * W));
      continue;
    }
    if (type == Imf::FLOAT) {
      frame.insert(channels[k].name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(plane)),
                                                sizeof(float), sizeof(float) * W));
      continue;
    }
    const std::size_t size = type == Imf::HALF ? 2 : 4;
    void* data = nullptr;
    if (type == Imf::HALF) {
      std::vector<std::uint16_t>& out = strip.halves[k];
      out.resize(n);
#pragma omp parallel for schedule(static) if (useTeam && n >= (1 << 16))
      for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i) {
        out[static_cast<std::size_t>(i)] = half(plane[first + static_cast<std::size_t>(i)]).bits();
      }
      data = out.data();
    } else {
      std::vector<std::uint32_t>& out = strip.uints[k];
      out.resize(n);
      for (std::size_t i = 0; i < n; ++i) out[i] = ToUint(plane[first + i]);
      data = out.data();
    }
    // Row y0 lands on the buffer's first row (in integer arithmetic: the
    // base lies outside the buffer).
    const auto base = reinterpret_cast<std::uintptr_t>(data) - rowsFirst * size;
    frame.insert(channels[k].name, Imf::Slice(type, reinterpret_cast<char*>(base), size, size * W));
  }
  return frame;
}

// Rows per strip of a scanline file: a few chunks per thread.
std::int32_t StripRows(ExrCompression compression, std::int32_t height) {
  return std::min(height, LinesPerChunk(compression) * 4 * std::max(1, Imf::globalThreadCount()));
}

}  // namespace

ExrChannelSet ExrChannelsOf(const char* fileName, const std::string& layer) {
  Imf::InputFile file(fileName, 1);
  return ChannelsOfHeader(file.header(), layer);
}

void ReadExrChannels(Texture& texture, const char* fileName, bool useTeam) {
  const ExrLayout layout = InspectExr(fileName, false);
  StartExrThreadsFor(std::int64_t{layout.width} * layout.height);
  auto file = std::make_unique<Imf::InputFile>(fileName, Imf::globalThreadCount());
  const ExrChannelSet set = ChannelsOfHeader(file->header(), texture.format.layer);
  if (set.subsampled) {
    // Luminance and chroma at lower resolution: the RGBA interface turns
    // them into R, G, B.
    file.reset();
    texture.ReadEXR(fileName, useTeam);
    texture.channels = 3;
    texture.sampleType = SampleType::Half;
    return;
  }
  const Imath::Box2i window = file->header().dataWindow();
  texture.width = texture.outWidth = layout.width;
  texture.height = texture.outHeight = layout.height;
  const int nc = static_cast<int>(set.names.size());
  MakeChannelPlanes(texture, nc);
  texture.channelNames = set.names;
  texture.channelTypes = set.types;
  texture.sampleType = set.types.front();
  const std::size_t n = static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height);
  // Read lean, half channels stay halves (exact) and the result planes are
  // left to the transfer.
  const auto asHalves = [&](int c) { return texture.lean && set.types[static_cast<std::size_t>(c)] == SampleType::Half; };
  if (texture.lean) texture.inHalf.assign(static_cast<std::size_t>(nc), Texture::HalfPlane{});
  for (int c = 0; c < nc; ++c) {
    if (asHalves(c)) {
      texture.inHalf[static_cast<std::size_t>(c)].resize(n);
    } else {
      texture.InPlane(c).assign(n, 0.0f);
    }
    if (!texture.lean) texture.AccPlane(c).assign(n, 0.0f);
  }
  if (!texture.lean) texture.weight.assign(n, 0.0f);
  const std::int64_t shift = std::int64_t{window.min.x} + std::int64_t{window.min.y} * layout.width;
  const std::size_t row = sizeof(float) * static_cast<std::size_t>(layout.width);
  Imf::FrameBuffer frame;
  for (int c = 0; c < nc; ++c) {
    const std::string& name = set.names[static_cast<std::size_t>(c)];
    if (asHalves(c)) {
      half* plane = texture.inHalf[static_cast<std::size_t>(c)].data();
      frame.insert(name, Imf::Slice(Imf::HALF, Shifted(plane, shift, sizeof(half)), sizeof(half), row / 2));
    } else {
      frame.insert(name, Imf::Slice(Imf::FLOAT, Shifted(texture.InPlane(c).data(), shift), sizeof(float), row));
    }
  }
  file->setFrameBuffer(frame);
  file->readPixels(window.min.y, window.max.y);
}

ExrOutputChannels OutputChannelsOf(const Texture& texture) {
  ExrOutputChannels out;
  for (const OutChannel& c : OutputLayout(texture)) {
    out.names.push_back(c.name);
    out.types.push_back(TypeOf(c.type));
    out.sampleBytes += BytesOf(out.types.back());
  }
  return out;
}

int LinesPerChunk(ExrCompression compression) {
  switch (compression) {
    case ExrCompression::None:
    case ExrCompression::Rle:
    case ExrCompression::Zips: return 1;
    case ExrCompression::Zip:
    case ExrCompression::Pxr24: return 16;
    case ExrCompression::Dwab: return 256;
    default: return 32;
  }
}

void EncodeExrChannels(Texture& texture, const PendingFile& pending, bool useTeam) {
  const std::int32_t W = texture.outWidth, H = texture.outHeight;
  StartExrThreadsFor(std::int64_t{W} * H);
  const std::vector<OutChannel> channels = OutputLayout(texture);
  Imf::Header header(W, H);
  header.compression() = CompressionOf(texture.format.compression);
  if (texture.format.compression == ExrCompression::Dwaa || texture.format.compression == ExrCompression::Dwab) {
    header.dwaCompressionLevel() = texture.format.dwaLevel;
  }
  for (const OutChannel& c : channels) header.channels().insert(c.name, Imf::Channel(c.type));
  const bool needsCoverage =
      std::any_of(channels.begin(), channels.end(), [](const OutChannel& c) { return c.plane < 0; });
  const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  // Without MIP levels the coverage is made a strip at a time.
  std::vector<float> coverage(needsCoverage && texture.format.mipmap ? n : 0);
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    coverage[i] = static_cast<double>(texture.weight[i]) > 0.001 ? 1.0f : 0.0f;
  }
  // Each output channel's plane at a level: a data plane or the coverage.
  const auto sources = [&](const std::vector<const float*>& planes, const float* cover) {
    std::vector<const float*> from;
    for (const OutChannel& c : channels) from.push_back(c.plane < 0 ? cover : planes[static_cast<std::size_t>(c.plane)]);
    return from;
  };
  std::vector<const float*> planes;
  for (int c = 0; c < texture.channels; ++c) planes.push_back(texture.AccPlane(c).data());
  Strip strip;

  if (!texture.format.mipmap) {
    const std::vector<const float*> from = sources(planes, coverage.data());
    WriteExrFile(pending, [&](Imf::OStream& stream) {
      Imf::OutputFile file(stream, header, Imf::globalThreadCount());
      const std::int32_t rows = StripRows(texture.format.compression, H);
      for (std::int32_t y0 = 0; y0 < H; y0 += rows) {
        const std::int32_t y1 = std::min(H, y0 + rows);
        file.setFrameBuffer(
            StripFrame(channels, from, W, y0, y1, strip, useTeam, needsCoverage ? texture.weight.data() : nullptr));
        file.writePixels(y1 - y0);
      }
    });
    return;
  }
  const std::vector<MipLevel> levels = MakeMipLevels(texture, texture.format.paddedLevels, useTeam);
  header.setTileDescription(Imf::TileDescription(kTileSize, kTileSize, Imf::MIPMAP_LEVELS, Imf::ROUND_DOWN));
  WriteExrFile(pending, [&](Imf::OStream& stream) {
    Imf::TiledOutputFile file(stream, header, Imf::globalThreadCount());
    for (int l = 0; l < file.numLevels(); ++l) {
      std::vector<const float*> from = sources(planes, coverage.data());
      if (l > 0) {
        const MipLevel& level = levels[static_cast<std::size_t>(l - 1)];
        std::vector<const float*> at;
        for (const Texture::Plane& p : level.planes) at.push_back(p.data());
        from = sources(at, level.coverage.data());
      }
      // A row of tiles at a time.
      for (int ty = 0; ty < file.numYTiles(l); ++ty) {
        const std::int32_t y0 = ty * kTileSize, y1 = std::min(file.levelHeight(l), y0 + kTileSize);
        file.setFrameBuffer(StripFrame(channels, from, file.levelWidth(l), y0, y1, strip, useTeam));
        file.writeTiles(0, file.numXTiles(l) - 1, ty, ty, l);
      }
    }
  });
}

bool ExrCompressionNamed(const std::string& name, ExrCompression& compression) {
  static const char* const kNames[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "dwaa", "dwab"};
  for (std::size_t k = 0; k < sizeof kNames / sizeof kNames[0]; ++k) {
    if (name == kNames[k]) {
      compression = static_cast<ExrCompression>(k);
      return true;
    }
  }
  return false;
}

}  // namespace texshift
