/*
 * Packs the tiles of one set end to end into the input planes of a single texture. InspectTile
 * measures the files first, because every tile's size must be known before the first is decoded.
 * ReadTile reserves a range for each tile on its call for k = 0, later calls copy into their own
 * range, and the call for the highest k also makes the result planes.
 */
#include "texture/tile_set.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "texture/exr_header.hpp"
#include "texture/image_file.hpp"
#include "texture/map_file.hpp"
#include "texture/udim.hpp"

namespace texshift {

TileSize InspectTile(const std::string& pattern, std::int32_t number) {
  const std::string path = TilePath(pattern, number);
  if (IsExrPath(path)) {
    const ExrLayout layout = InspectExr(path.c_str(), false);
    return TileSize{layout.width, layout.height};
  }
  const ImageLayout layout = InspectImage(path.c_str());
  return TileSize{layout.width, layout.height};
}

void ReadTile(Texture& set, std::size_t k, const std::vector<std::int32_t>& numbers,
              const std::vector<TileSize>& sizes, const std::string& path) {
  Texture tile;
  tile.format = set.format;
  // The tile's lean flag stays false, so its channels arrive in the float planes that the copy
  // below reads, not in inHalf.
  ReadMap(tile, path.c_str(), true);
  if (k == 0) {
    std::int64_t total = 0;
    set.tileExtents.assign(numbers.size(), Texture::TileExtent{});
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      // Tiles of 4x4 and 2x2 start at 0 and 16, with a total of 20.
      set.tileExtents[i] = Texture::TileExtent{sizes[i].width, sizes[i].height, total};
      total += static_cast<std::int64_t>(sizes[i].width) * sizes[i].height;
    }
    if (total > std::numeric_limits<std::int32_t>::max()) {
      throw std::runtime_error("the tiles of the set hold more than 2,147,483,647 texels together");
    }
    MakeChannelPlanes(set, tile.channels);
    set.channelNames = tile.channelNames;
    set.channelTypes = tile.channelTypes;
    set.sampleType = tile.sampleType;
    set.width = sizes[0].width;
    set.height = sizes[0].height;
    set.tileNumbers = numbers;
    // Zero is a valid slot, so absent tiles need -1: for tiles 1001 and 1003, slots 0 to 2 become
    // 0, -1, 1.
    std::fill(std::begin(set.tileSlot), std::end(set.tileSlot), static_cast<std::int16_t>(-1));
    for (std::size_t i = 0; i < numbers.size(); ++i) set.tileSlot[numbers[i] - kFirstTile] = static_cast<std::int16_t>(i);
    for (int c = 0; c < set.channels; ++c) set.InPlane(c).assign(static_cast<std::size_t>(total), 0.0f);
  } else if (tile.channels != set.channels || tile.channelNames != set.channelNames) {
    throw std::runtime_error("tile has " + std::to_string(tile.channels) + " channels, but the set's first tile has " +
                             std::to_string(set.channels) + ": the tiles of one set must match");
  }
  const Texture::TileExtent& extent = set.tileExtents[k];
  // The copy trusts the reserved range; a larger tile would run into the next one or past the
  // plane's end.
  if (tile.width != extent.width || tile.height != extent.height) {
    throw std::runtime_error("tile is " + std::to_string(tile.width) + "x" + std::to_string(tile.height) +
                             " but its header said " + std::to_string(extent.width) + "x" +
                             std::to_string(extent.height));
  }
  for (int c = 0; c < set.channels; ++c) {
    const Texture::Plane& from = tile.InPlane(c);
    std::copy(from.begin(), from.end(), set.InPlane(c).begin() + static_cast<std::ptrdiff_t>(extent.start));
  }
  if (k + 1 == numbers.size()) SizeResult(set, set.width, set.height);
}

}  // namespace texshift
