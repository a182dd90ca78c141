#pragma once
// A tile set read into one texture: its tiles, each of its own size, stacked
// in the input planes (see the tile fields of Texture). A UDIM set's tiles
// share one channel layout; the textures of a map read from materials may
// differ in channels and sample type and are widened to one layout.
#include <cstdint>
#include <string>
#include <vector>

#include "texture/map_format.hpp"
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

// The data channels of one tile, known from its header: their count, and
// for an EXR file read by its channels their names (empty otherwise: 1 grey,
// 2 grey + alpha, 3 RGB, 4 RGBA).
struct TileChannels {
  std::int32_t channels = 0;
  std::vector<std::string> names;
};

// The channels of the map file `path` read with `format` (the same ReadMap
// gives it), from its header alone. Throws as ReadMap does.
TileChannels InspectTileChannels(const std::string& path, const MapFormat& format);

// Widens `set` (the layout of the tiles so far) to hold `tile` too: equal
// layouts stay; otherwise both must be one of grey, grey + alpha, RGB, RGBA
// (unnamed, or named Y / Y A / R G B / R G B A) and the result has colour
// where either has it and alpha where either has it, named when either is.
// Throws std::runtime_error naming both layouts when they cannot be joined.
void WidenTileChannels(TileChannels& set, const TileChannels& tile);

// The wider of two sample types: UInt8 < UInt16 < Half < Float < UInt32.
SampleType WiderSample(SampleType a, SampleType b);

// Reads tile `k` of the tile set whose tiles are `numbers` (ascending, from
// FindTiles) and measure `sizes` (one per number, from InspectTile) from the
// map file `path` into `set`, silently. Tile 0 must come first, into an empty
// record: it sizes the input planes for every tile (the sum of their
// texels) and fills the tile fields. With `widened` null, tile 0 fixes the
// channels and sample type and later tiles must have its channel count;
// otherwise the set takes the layout *widened (WidenTileChannels over every
// tile's InspectTileChannels): grey is copied to R, G and B, a missing alpha
// reads 1, and the sample type (each named channel's too) is the widest of
// the tiles read so far (values are floats on one scale: k / 255, k / 65535
// for integers). Each tile is decoded once, into a record of its own that is
// freed once its texels are copied. After the last tile, the result is tile
// 0's size (outWidth × outHeight, accumulators and weight zero). Throws
// std::runtime_error when a tile's channels differ from tile 0's (or from
// what its header said), when a decoded tile's size is not its entry of
// `sizes`, or when the tiles together exceed 2,147,483,647 texels; what
// ReadMap throws otherwise.
void ReadTile(Texture& set, std::size_t k, const std::vector<std::int32_t>& numbers,
              const std::vector<TileSize>& sizes, const std::string& path,
              const TileChannels* widened = nullptr);

}  // namespace texshift
