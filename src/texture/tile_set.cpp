#include "texture/tile_set.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "texture/map_file.hpp"

namespace texshift {

void ReadTile(Texture& set, std::size_t k, const std::vector<std::int32_t>& numbers, const std::string& path) {
  Texture tile;
  ReadMap(tile, path.c_str(), true);
  const std::int64_t W = tile.width, H = tile.height;
  if (k == 0) {
    if (W * H * static_cast<std::int64_t>(numbers.size()) > std::numeric_limits<std::int32_t>::max()) {
      throw std::runtime_error("the tiles of the set hold more than 2,147,483,647 texels together");
    }
    set.channels = tile.channels;
    set.sampleType = tile.sampleType;
    set.tileWidth = tile.width;
    set.tileHeight = tile.height;
    set.width = tile.width;
    set.height = static_cast<std::int32_t>(H * static_cast<std::int64_t>(numbers.size()));
    set.tileNumbers = numbers;
    std::fill(std::begin(set.tileSlot), std::end(set.tileSlot), static_cast<std::int16_t>(-1));
    for (std::size_t i = 0; i < numbers.size(); ++i) set.tileSlot[numbers[i] - 1001] = static_cast<std::int16_t>(i);
    for (int c = 0; c < set.channels; ++c) set.InPlane(c).assign(static_cast<std::size_t>(set.width) * set.height, 0.0f);
  } else if (tile.width != set.tileWidth || tile.height != set.tileHeight || tile.channels != set.channels) {
    throw std::runtime_error("tile is " + std::to_string(W) + "x" + std::to_string(H) + " with " +
                             std::to_string(tile.channels) + " channels, but the set's first tile is " +
                             std::to_string(set.tileWidth) + "x" + std::to_string(set.tileHeight) + " with " +
                             std::to_string(set.channels) + ": the tiles of one set must match");
  }
  const std::size_t offset = k * static_cast<std::size_t>(W * H);
  for (int c = 0; c < set.channels; ++c) {
    const Texture::Plane& from = tile.InPlane(c);
    std::copy(from.begin(), from.end(), set.InPlane(c).begin() + static_cast<std::ptrdiff_t>(offset));
  }
  if (k + 1 == numbers.size()) SizeResult(set, set.tileWidth, set.tileHeight);
}

}  // namespace texshift
