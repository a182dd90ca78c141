#pragma once
// Tile sets: one texture spread over several image files, one per unit square
// of UV space. Tile (tu, tv) covers u in [tu, tu + 1) and v in [tv, tv + 1)
// and has the number 1001 + tu + 10·tv, for tu and tv from 0 to 9 (numbers
// 1001 to 1100). A map path that holds the token "<UDIM>" names such a set:
// the token stands for the tile number in every file of it.
#include <cstdint>
#include <string>
#include <vector>

namespace texshift {

constexpr char kUdimToken[] = "<UDIM>";
constexpr std::int32_t kFirstTile = 1001;
constexpr std::int32_t kLastTile = 1100;
constexpr std::int32_t kTilesPerRow = 10;  // tiles along u, and rows along v

// Whether `path` names a tile set (holds the token).
bool IsTilePattern(const std::string& path);

// `pattern` with every token replaced by `number` written in decimal.
std::string TilePath(const std::string& pattern, std::int32_t number);

// The number of tile (tu, tv), and back; numbers outside 1001 to 1100 and
// cells outside 0 to 9 are the caller's to refuse (see IsTileNumber).
inline std::int32_t TileNumber(std::int32_t tu, std::int32_t tv) { return kFirstTile + tu + kTilesPerRow * tv; }
inline std::int32_t TileColumn(std::int32_t number) { return (number - kFirstTile) % kTilesPerRow; }
inline std::int32_t TileRow(std::int32_t number) { return (number - kFirstTile) / kTilesPerRow; }
inline bool IsTileNumber(std::int64_t number) { return number >= kFirstTile && number <= kLastTile; }

// The tile a UV lies in: ⌊u⌋, ⌊v⌋ as a number, or 0 when that cell is not one
// of the hundred tiles (u or v below 0 or from 10 on, or not finite).
std::int32_t TileOfUV(double u, double v);

// The tiles of the tile set `pattern` (which must hold the token) that exist
// as regular files, ascending. Throws std::runtime_error with a one-line
// reason naming the pattern when none exists, and when the token lies in the
// file name and that file's directory holds a file of the pattern whose
// number is outside 1001 to 1100 (a tile this tool cannot place); and, naming
// the tile's path, when a tile's name holds something else than a regular
// file (a directory, a link to nothing, a FIFO).
std::vector<std::int32_t> FindTiles(const std::string& pattern);

}  // namespace texshift
