#pragma once
// A tile set read into one texture: its tiles, all of one size and channel
// count, stacked in the input planes (see the tile fields of Texture).
#include <cstdint>
#include <string>
#include <vector>

#include "texture/texture.hpp"

namespace texshift {

// Reads tile `k` of the tile set whose tiles are `numbers` (ascending, from
// FindTiles) from the map file `path` into `set`, silently. Tile 0 must come
// first, into an empty record: it fixes the tile size, channels and sample
// type, sizes the input planes for every tile and fills the tile fields;
// later tiles must match it. Each tile is decoded once, into a record of its
// own that is freed once its texels are copied. After the last tile, the
// result is one tile's size (outWidth × outHeight = tileWidth × tileHeight,
// accumulators and weight zero). Throws std::runtime_error when a tile's
// size or channels differ from tile 0's or the tiles together exceed
// 2,147,483,647 texels, what ReadMap throws otherwise.
void ReadTile(Texture& set, std::size_t k, const std::vector<std::int32_t>& numbers, const std::string& path);

}  // namespace texshift
