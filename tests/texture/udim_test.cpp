#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "texture/udim.hpp"

namespace texshift {
namespace {

using testing::TempDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Udim, TilePathReplacesEveryToken) {
  EXPECT_EQ(TilePath("albedo.<UDIM>.exr", 1001), "albedo.1001.exr");
  EXPECT_EQ(TilePath("t/<UDIM>/r.<UDIM>.png", 1042), "t/1042/r.1042.png");
  EXPECT_EQ(TilePath("plain.exr", 1001), "plain.exr");
  EXPECT_TRUE(IsTilePattern("a.<UDIM>.exr"));
  // The token is case-sensitive.
  EXPECT_FALSE(IsTilePattern("a.<udim>.exr"));
}

TEST(Udim, TileNumbersAndCells) {
  struct Case {
    double u, v;
    // A tile is 1001 + floor(u) + 10 · floor(v), so (3.2, 4.7) gives 1001 + 3 + 40 = 1044. Tile 0
    // means no tile: a coordinate below 0, at 10 or above, or not finite.
    std::int32_t tile;
  } cases[] = {
      {0.0, 0.0, 1001},  {0.5, 0.5, 1001}, {0.999, 0.2, 1001}, {1.0, 0.0, 1002},  {9.5, 0.5, 1010},
      {0.5, 1.0, 1011},  {3.2, 4.7, 1044}, {9.99, 9.99, 1100}, {-0.01, 0.5, 0},   {10.0, 0.5, 0},
      {0.5, 10.0, 0},    {0.5, -1e-300, 0}, {kNaN, 0.5, 0},    {0.5, std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TileOfUV(c.u, c.v), c.tile) << c.u << ", " << c.v;
    if (c.tile != 0) {
      EXPECT_EQ(TileColumn(c.tile), static_cast<int>(std::floor(c.u)));
      EXPECT_EQ(TileRow(c.tile), static_cast<int>(std::floor(c.v)));
      EXPECT_EQ(TileNumber(TileColumn(c.tile), TileRow(c.tile)), c.tile);
    }
  }
}

TEST(Udim, FindTilesListsExistingTilesOnly) {
  TempDir dir;
  for (const char* name : {"a.1001.exr", "a.1002.exr", "a.1011.exr", "b.1003.exr", "a.1001.exr.bak", "a.x.exr"}) {
    testing::WriteText(dir / name, "x");
  }
  // The tiles come back in ascending order. Text after the pattern's end (.bak) or a non-number in
  // place of the token (x) is skipped without an error.
  EXPECT_EQ(FindTiles(dir / "a.<UDIM>.exr"), (std::vector<std::int32_t>{1001, 1002, 1011}));
  EXPECT_EQ(FindTiles(dir / "b.<UDIM>.exr"), (std::vector<std::int32_t>{1003}));
}

TEST(Udim, FindTilesRefusesNoMatchAndTilesBeyondTheHundred) {
  struct Case {
    std::vector<const char*> files;
    const char* reason;
  } cases[] = {
      {{}, "no file of the tile set exists"},
      {{"b.1001.exr"}, "no file of the tile set exists"},
      {{"a.1001.exr", "a.1101.exr"}, "a.1101.exr is outside the tiles 1001 to 1100"},
      {{"a.1001.exr", "a.999.exr"}, "a.999.exr is outside"},
      {{"a.1001.exr", "a.123456789012345.exr"}, "is outside"},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps files of one case out of the next.
    TempDir dir;
    for (const char* name : c.files) testing::WriteText(dir / name, "x");
    try {
      FindTiles(dir / "a.<UDIM>.exr");
      ADD_FAILURE() << "no error for " << c.reason;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // A directory is not a tile.
  TempDir dir;
  std::filesystem::create_directory(dir / "a.1001.exr");
  EXPECT_THROW(FindTiles(dir / "a.<UDIM>.exr"), std::runtime_error);
}

}  // namespace
}  // namespace texshift
