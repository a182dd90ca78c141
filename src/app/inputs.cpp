#include "app/inputs.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "app/step.hpp"
#include "common/available_memory.hpp"
#include "texture/exr_channels.hpp"
#include "texture/exr_header.hpp"
#include "texture/image_file.hpp"
#include "texture/map_file.hpp"
#include "texture/texture_memory.hpp"
#include "texture/tile_set.hpp"
#include "texture/udim.hpp"

namespace texshift {
namespace {

// The header of one file in the EXR library's terms: EXR files carry their
// three colour channels, or read by their channels' names (`format`) every
// channel they have, as `shape` then tells; other formats as many as they
// have, with codec buffers of a few rows only. Both inspectors refuse
// anything but a regular file before opening it.
ExrLayout LayoutOf(const std::string& path, const MapFormat& format, int& channels, ChannelShape* shape) {
  if (IsExrPath(path) && format.exrChannels) {
    const ExrLayout layout = InspectExr(path.c_str(), false);
    const ExrChannelSet set = ExrChannelsOf(path.c_str(), format.layer);
    // What the encoder writes for these channels decides its buffers.
    Texture probe;
    probe.format = format;
    probe.channels = set.subsampled ? 3 : static_cast<int>(set.names.size());
    probe.channelNames = set.names;
    probe.channelTypes = set.types;
    channels = probe.channels;
    shape->channels = channels;
    // Read lean: half channels are held as halves; subsampled files are
    // read as half R, G, B through the RGBA interface.
    shape->halfChannels = set.subsampled ? 3 : static_cast<int>(std::count(set.types.begin(), set.types.end(), SampleType::Half));
    shape->rgbaBuffer = set.subsampled;
    shape->outSampleBytes = OutputChannelsOf(probe).sampleBytes;
    shape->linesPerChunk = LinesPerChunk(format.compression);
    shape->mipmap = format.mipmap;
    return layout;
  }
  shape->channels = 0;
  if (IsExrPath(path)) {
    channels = 3;
    // The classic reader holds R, G, B as halves, and may need its RGBA
    // buffer while it reads.
    shape->halfChannels = 3;
    shape->rgbaBuffer = true;
    return InspectExr(path.c_str());
  }
  const ImageLayout image = InspectImage(path.c_str());
  channels = image.channels;
  ExrLayout layout;
  layout.width = image.width;
  layout.height = image.height;
  return layout;
}

std::uint64_t Texels(const TileSize& s) {
  return static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height);
}

// Map `index` of the run; `material`: its tiles when it reads from the
// source's materials.
InputHeader InspectOne(const Options& o, int index, const MaterialInput* material, int codecThreads) {
  const MapFiles& map = o.maps[static_cast<std::size_t>(index)];
  InputHeader header;
  std::string first = map.in;
  std::vector<TileSize> sizes;
  // A map's textures across materials are widened to one channel layout,
  // whose planes the set holds for every tile.
  TileChannels widened;
  if (material != nullptr) {
    for (std::size_t s = 0; s < material->files.size(); ++s) {
      header.tiles.push_back(kFirstTile + static_cast<std::int32_t>(s));
      sizes.push_back(InspectTile(material->files[s], kFirstTile));
      WidenTileChannels(widened, InspectTileChannels(material->files[s], MapFormatOf(o, index)));
    }
    first = material->files.front();
  } else if (IsTilePattern(map.in)) {
    header.tiles = FindTiles(map.in);
    first = TilePath(map.in, header.tiles.front());
    for (const std::int32_t number : header.tiles) sizes.push_back(InspectTile(map.in, number));
  }
  int channels = 3;
  ChannelShape shape;
  const ExrLayout layout = LayoutOf(first, MapFormatOf(o, index), channels, &shape);
  channels = std::max(channels, widened.channels);
  // Tiles may differ in size: the largest decodes and comes out the largest
  // (an output tile without an input tile of its number takes the first
  // one's size).
  TileSize largest{layout.width, layout.height};
  std::uint64_t texels = 0;
  for (const TileSize& s : sizes) {
    texels += Texels(s);
    if (Texels(s) > Texels(largest)) largest = s;
  }
  const std::int64_t w = o.outWidth > 0 ? o.outWidth : largest.width;
  const std::int64_t h = o.outWidth > 0 ? o.outHeight : largest.height;
  header.need = shape.channels > 0 ? NeedOfChannelTexture(layout, shape, w, h, codecThreads)
                                   : NeedOfTexture(layout, channels, w, h, codecThreads);
  if (shape.channels == 0 && shape.halfChannels > 0) {
    // A plain EXR file is read lean (see Texture::lean).
    header.need.held = LeanTextureBytes(layout.width, layout.height, channels, shape.halfChannels, w, h);
    header.need.decode += 8 * header.need.inputTexels;
  }
  if (!sizes.empty()) {
    // A set holds its input planes over all its tiles, and one output's
    // accumulation planes and encoding buffer (8 B a texel); each tile is
    // read into a record of its own first, besides the codec's buffers.
    const std::uint64_t out = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    const std::uint64_t c = static_cast<std::uint64_t>(channels);
    header.need.decode += TextureBytes(largest.width, largest.height, channels, largest.width, largest.height);
    header.need.held = 4 * c * texels + (4 * (c + 1) + 8) * out;
    header.need.inputTexels = texels;
  }
  header.known = true;
  return header;
}

}  // namespace

std::vector<InputHeader> InspectInputs(const Options& o, int codecThreads, const MaterialInputs* materials) {
  std::vector<InputHeader> headers;
  for (std::size_t k = 0; k < o.maps.size(); ++k) {
    const MapFiles& map = o.maps[k];
    const MaterialInput* material =
        IsMaterialInput(o, map.in) && materials != nullptr && k < materials->maps.size() ? &materials->maps[k] : nullptr;
    try {
      if (IsMaterialInput(o, map.in) && (material == nullptr || material->files.empty())) {
        throw std::runtime_error("no material textures");
      }
      headers.push_back(InspectOne(o, static_cast<int>(k), material, codecThreads));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      headers.push_back(InputHeader{});
    }
  }
  return headers;
}

std::uint64_t RunRoom() { return std::min(MemoryRoom(ReadMemoryLimits()), MemoryLimitFromEnvironment()); }

std::uint64_t RunAddressRoom() { return AddressRoom(ReadMemoryLimits()); }

}  // namespace texshift
