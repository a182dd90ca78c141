#pragma once
// A tile set read into one texture: its tiles, of one channel count and each
// of its own size, stacked in the input planes (see the tile fields of Texture).
#include <cstdint>
#include <string>
#include <vector>

#include "texture/texture.hpp"

namespace texshift {

// Width and height of one tile, as its file's header gives them.
struct TileSize {
  std::int32_t width = 0, height = 0;
};

// The size of tile `number` of the set `pattern` (which holds the token),
// read from its header alone (InspectExr for EXR files, InspectImage for the
// others; the same size ReadMap gives). Throws as those do.
TileSize InspectTile(const std::string& pattern, std::int32_t number);

// Reads tile `k` of the tile set whose tiles are `numbers` (ascending, from
// FindTiles) and measure `sizes` (one per number, from InspectTile) from the
// map file `path` into `set`, silently. Tile 0 must come first, into an empty
// record: it fixes the channels and sample type, sizes the input planes for
// every tile (the sum of their texels) and fills the tile fields; later tiles
// must have its channel count. Each tile is decoded once, into a record of
// its own that is freed once its texels are copied. After the last tile, the
// result is tile 0's size (outWidth × outHeight, accumulators and weight
// zero). Throws std::runtime_error when a tile's channels differ from tile
// 0's, when a decoded tile's size is not its entry of `sizes`, or when the
// tiles together exceed 2,147,483,647 texels; what ReadMap throws otherwise.
void ReadTile(Texture& set, std::size_t k, const std::vector<std::int32_t>& numbers,
              const std::vector<TileSize>& sizes, const std::string& path);

}  // namespace texshift
