#include "texture/udim.hpp"

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace texshift {
namespace {

constexpr std::size_t kTokenLength = sizeof(kUdimToken) - 1;

// Whether `name` is `parts` joined by one and the same run of decimal digits;
// fills `number` with that run's value (saturated, so that any run too long
// for a tile number still reads as one).
bool MatchesParts(const std::string& name, const std::vector<std::string>& parts, std::int64_t& number) {
  std::size_t at = 0;
  std::string digits;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (name.compare(at, parts[k].size(), parts[k]) != 0) return false;
    at += parts[k].size();
    if (k + 1 == parts.size()) break;
    std::size_t end = at;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    if (end == at) return false;
    const std::string run = name.substr(at, end - at);
    if (k == 0) {
      digits = run;
    } else if (run != digits) {
      return false;
    }
    at = end;
  }
  if (at != name.size()) return false;
  number = 0;
  for (char c : digits) number = number < 1000000000 ? number * 10 + (c - '0') : number;
  return true;
}

// The pieces of `text` between its tokens.
std::vector<std::string> SplitAtTokens(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at = text.find(kUdimToken); at != std::string::npos; at = text.find(kUdimToken, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + kTokenLength;
  }
  parts.push_back(text.substr(from));
  return parts;
}

// Whether the tile file `path` exists: false when nothing is there, true for
// a regular file (or a link to one). Anything else at a tile's name would
// otherwise be passed over as if the tile were missing, losing its texels
// without a word: a directory, a link to nothing, a FIFO or a device are
// refused with std::runtime_error naming the path.
bool TileFileExists(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status own = fs::symlink_status(path, error);
  if (own.type() == fs::file_type::not_found) return false;
  if (error) throw std::runtime_error("tile " + path + ": cannot be looked at: " + error.message());
  const fs::file_status target = fs::status(path, error);
  const char* why = nullptr;
  if (target.type() == fs::file_type::regular) return true;
  if (target.type() == fs::file_type::not_found) {
    why = "is a link to nothing";
  } else if (target.type() == fs::file_type::directory) {
    why = "is a directory";
  } else if (error) {
    throw std::runtime_error("tile " + path + ": cannot be looked at: " + error.message());
  } else {
    why = "is not a regular file";
  }
  throw std::runtime_error("tile " + path + " " + why + ", not an image");
}

}  // namespace

bool IsTilePattern(const std::string& path) { return path.find(kUdimToken) != std::string::npos; }

std::string TilePath(const std::string& pattern, std::int32_t number) {
  const std::vector<std::string> parts = SplitAtTokens(pattern);
  const std::string text = std::to_string(number);
  std::string path = parts[0];
  for (std::size_t k = 1; k < parts.size(); ++k) path += text + parts[k];
  return path;
}

std::int32_t TileOfUV(double u, double v) {
  // The comparisons fail for NaN as well.
  if (!(u >= 0.0 && u < kTilesPerRow && v >= 0.0 && v < kTilesPerRow)) return 0;
  return TileNumber(static_cast<std::int32_t>(std::floor(u)), static_cast<std::int32_t>(std::floor(v)));
}

std::vector<std::int32_t> FindTiles(const std::string& pattern) {
  std::vector<std::int32_t> tiles;
  for (std::int32_t number = kFirstTile; number <= kLastTile; ++number) {
    const std::string tile = TilePath(pattern, number);
    if (TileFileExists(tile)) tiles.push_back(number);
  }
  // Files the set holds beyond the hundred tiles: their UVs would be lost, so
  // they are refused rather than skipped. Only the file's own directory is
  // searched, so a token in a directory name is matched by the loop above only.
  const std::filesystem::path path(pattern);
  const std::string name = path.filename().string();
  if (IsTilePattern(name) && !IsTilePattern(path.parent_path().string())) {
    const std::vector<std::string> parts = SplitAtTokens(name);
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code error;
    std::filesystem::directory_iterator it(dir, error), end;
    for (; !error && it != end; it.increment(error)) {
      std::int64_t number = 0;
      const std::string entry = it->path().filename().string();
      if (!MatchesParts(entry, parts, number) || IsTileNumber(number)) continue;
      std::error_code kind;
      if (!it->is_regular_file(kind)) continue;
      throw std::runtime_error("tile " + entry + " is outside the tiles 1001 to 1100 this tool places");
    }
  }
  if (tiles.empty()) throw std::runtime_error("no file of the tile set exists (tiles 1001 to 1100)");
  return tiles;
}

}  // namespace texshift
