// Tile sets and --wrap end to end: tiled results against one atlas cut by
// hand, faces across tile borders, missing tiles and tiles out of range, and
// repetition against the classic clamp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <ImfRgbaFile.h>

#include "app/inputs.hpp"
#include "example/example.hpp"
#include "test_support.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

using testing::RunTool;
using Image = testing::RgbaImage;
const auto ReadImage = testing::ReadRgbaExr;
using testing::TempDir;

// Texels of one side of every tile in the cases here: the example layouts'
// margin (0.01) is then more than one texel, so no 3 × 3 block of the
// sampling method reaches across a tile border.
constexpr int kTile = 128;

// Bit patterns of pixel i's four halves.
std::uint64_t Bits(const Image& im, std::size_t i) {
  std::uint64_t b = 0;
  std::memcpy(&b, &im.px[i], sizeof b);
  return b;
}

// Texels of `atlas` (2 × 2 tiles of kTile) that differ from tile `number`
// (1001, 1002, 1011 or 1012) written on its own.
int DifferencesFromAtlas(const Image& atlas, const Image& tile, int number) {
  const int tu = (number - 1001) % 10, tv = (number - 1001) / 10;
  EXPECT_EQ(tile.width, kTile);
  EXPECT_EQ(tile.height, kTile);
  int differ = 0;
  for (int y = 0; y < kTile; ++y) {
    for (int x = 0; x < kTile; ++x) {
      // v grows upward: the tiles of row 1 are the atlas's top half.
      const int ax = x + tu * kTile, ay = y + (1 - tv) * kTile;
      differ += Bits(atlas, static_cast<std::size_t>(ax + ay * atlas.width)) !=
                Bits(tile, static_cast<std::size_t>(x + y * kTile));
    }
  }
  return differ;
}

// Texels with alpha (coverage) above one half.
int Covered(const Image& im) {
  int n = 0;
  for (const Imf::Rgba& p : im.px) n += static_cast<float>(p.a) > 0.5f;
  return n;
}

// The same surface three ways: `source.obj` in one 0–1 atlas with its
// texture D.exr; `tiled.obj` spread over tiles 1001, 1002, 1011, 1012; and
// `atlas.obj`, those tiles assembled into one atlas by hand (UVs halved).
class TileRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    int segU = 0, segV = 0;
    example::GridForFaces(3000, segU, segV);
    const example::ExampleMesh source = example::MakeTorus(segU, segV, example::Layout::Grid, false);
    const example::ExampleMesh tiled = example::MakeTiledTorus(segU, segV, 4, false, true);
    example::ExampleMesh atlas = tiled;
    for (double& t : atlas.TC) t *= 0.5;
    example::WriteObj(source, In("source.obj"));
    example::WriteObj(tiled, In("tiled.obj"));
    example::WriteObj(atlas, In("atlas.obj"));
    example::WriteExr(example::PaintLayout(source, 0, kTile, kTile), In("D.exr"), false, false);
    // The tiled layout with the chart of tile 1001 moved 0.3 right (not half:
    // a column of its corners would then lie on u = 1 exactly),
    // so that its faces straddle u = 1; and with it moved up to v = 10.
    example::ExampleMesh across = tiled, beyond = tiled;
    for (std::size_t t = 0; t < tiled.TC.size(); t += 2) {
      if (tiled.TC[t] < 1.0 && tiled.TC[t + 1] < 1.0) {
        across.TC[t] += 0.3;
        beyond.TC[t + 1] += 10.0;
      }
    }
    example::WriteObj(across, In("across.obj"));
    example::WriteObj(beyond, In("beyond.obj"));
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string In(const std::string& name) { return *dir_ / name; }
  // Carries D.exr to tiles and back by `method`, each way against the atlas.
  static void CarryBothWays(const std::string& method);
  static TempDir* dir_;
};
TempDir* TileRun::dir_ = nullptr;

const char* const kTiles[] = {"1001", "1002", "1011", "1012"};

// Both methods: the sampling method seeded, the per-texel method as it is.
TEST_F(TileRun, TiledResultsEqualAnAtlasCutByHandBothWays) {
  for (const char* method : {"sample", "texel"}) {
    SCOPED_TRACE(method);
    CarryBothWays(method);
  }
}

void TileRun::CarryBothWays(const std::string& method) {
  TempDir out;
  const std::string tiledOut = out / "t.<UDIM>.exr";
  // Out to tiles: each tile is the atlas's quarter, texel for texel.
  auto r = RunTool({"--method", method, "--seed", "11", "--no-progress", In("source.obj"), In("tiled.obj"), "--map", In("D.exr"), tiledOut});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = RunTool({"--method", method, "--seed", "11", "--no-progress", "--size", "256x256", In("source.obj"), In("atlas.obj"), "--map",
               In("D.exr"), out / "atlas.exr"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Image atlas = ReadImage(out / "atlas.exr");
  std::vector<Imf::Rgba> assembled(static_cast<std::size_t>(4 * kTile * kTile));
  for (const char* tile : kTiles) {
    const Image t = ReadImage(out / ("t." + std::string(tile) + ".exr"));
    EXPECT_GT(Covered(t), kTile * kTile / 4) << tile;
    EXPECT_EQ(DifferencesFromAtlas(atlas, t, std::stoi(tile)), 0) << tile;
    // Assembled by hand, for the way back.
    const int tu = (std::stoi(tile) - 1001) % 10, tv = (std::stoi(tile) - 1001) / 10;
    for (int y = 0; y < kTile; ++y) {
      for (int x = 0; x < kTile; ++x) {
        assembled[static_cast<std::size_t>(x + tu * kTile + (y + (1 - tv) * kTile) * 2 * kTile)] =
            t.px[static_cast<std::size_t>(x + y * kTile)];
      }
    }
  }
  testing::WriteRgbaExr(out / "assembled.exr", 0, 0, 2 * kTile, 2 * kTile, assembled);

  // Back from tiles: the same as from the assembled atlas.
  r = RunTool({"--method", method, "--seed", "12", "--no-progress", "--size", "128x128", In("tiled.obj"), In("source.obj"), "--map",
               tiledOut, out / "back_tiles.exr"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunTool({"--method", method, "--seed", "12", "--no-progress", "--size", "128x128", In("atlas.obj"), In("source.obj"), "--map",
               out / "assembled.exr", out / "back_atlas.exr"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Image fromTiles = ReadImage(out / "back_tiles.exr"), fromAtlas = ReadImage(out / "back_atlas.exr");
  ASSERT_EQ(fromTiles.px.size(), fromAtlas.px.size());
  EXPECT_GT(Covered(fromTiles), kTile * kTile / 2);
  int differ = 0;
  for (std::size_t i = 0; i < fromTiles.px.size(); ++i) differ += Bits(fromTiles, i) != Bits(fromAtlas, i);
  EXPECT_EQ(differ, 0);
}

TEST_F(TileRun, FacesAcrossATileBorderAreCountedInOneWarningAndClipped) {
  for (const std::string method : {"sample", "texel"}) {
    SCOPED_TRACE(method);
    TempDir out;
    const auto r = RunTool({"--method", method, "--seed", "3", "--no-progress", In("source.obj"), In("across.obj"),
                            "--map", In("D.exr"), out / "t.<UDIM>.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("texshift: warning: " + In("across.obj") + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" faces cross a UV tile border; each is clipped to the tile of its UV centre\n"),
              std::string::npos) << r.err;
    // The moved chart paints the parts of it in 1001 and 1002; its faces whose
    // centre lies in 1002 paint nothing in 1001 and the other way round.
    const Image a = ReadImage(out / "t.1001.exr"), b = ReadImage(out / "t.1002.exr");
    EXPECT_GT(Covered(a), 0);
    EXPECT_GT(Covered(b), 0);
  }
}

TEST_F(TileRun, BadTileSetsFailWithOneLineAndWriteNothing) {
  struct Case {
    std::string name, target, in, reason;
  } cases[] = {
      {"no match", "tiled.obj", "nothing.<UDIM>.exr", "nothing.<UDIM>.exr: no file of the tile set exists"},
      {"beyond 1100", "beyond.obj", "D.exr", "beyond.obj: face "},
      {"input tile beyond 1100", "tiled.obj", "high.<UDIM>.exr",
       "high.<UDIM>.exr: tile high.1101.exr is outside the tiles 1001 to 1100"},
  };
  // A set of tiles 1001 and 1101.
  for (const char* name : {"high.1001.exr", "high.1101.exr"}) {
    if (!std::filesystem::exists(In(name))) std::filesystem::copy_file(In("D.exr"), In(name));
  }
  for (const Case& c : cases) {
    TempDir out;
    const auto r = RunTool({"--no-progress", In("source.obj"), In(c.target), "--map", In(c.in),
                            out / "t.<UDIM>.exr", "--map", In("D.exr"), out / "whole.exr"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("texshift: error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
    EXPECT_TRUE(testing::ListDir(out.path).empty()) << c.name;
  }
}

// A tile run whose decoded inputs would not fit is refused before any of
// them is decoded, naming the map that no longer fits.
TEST_F(TileRun, ARunThatDoesNotFitIsRefusedUpFront) {
  TempDir out;
  const auto r = RunTool({"--no-progress", In("source.obj"), In("tiled.obj"), "--map", In("D.exr"),
                          out / "t.<UDIM>.exr"},
                         {std::string(kMemoryLimitVariable) + "=1000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("texshift: error: " + In("D.exr") + ": needs ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" MiB, 0.0 MiB available\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("LoadEXR"), std::string::npos) << r.out;
  EXPECT_TRUE(testing::ListDir(out.path).empty());
}

// Padding works on each output tile as an image of its own: it colours
// only uncovered texels of every tile, each within the padding's reach of a
// covered texel of the same tile, and leaves coverage alone.
TEST_F(TileRun, PaddingIsAppliedWithinEachTile) {
  constexpr int kRings = 2, kSize = 2 * kTile;
  for (const std::string method : {"sample", "texel"}) {
    SCOPED_TRACE(method);
    TempDir out;
    for (const char* padding : {"0", "2"}) {
      const auto r = RunTool({"--method", method, "--seed", "4", "--no-progress", "--size", "256x256", "--padding",
                              padding, In("source.obj"), In("tiled.obj"), "--map", In("D.exr"),
                              out / ("p" + std::string(padding) + ".<UDIM>.exr")});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const char* tile : kTiles) {
      const Image plain = ReadImage(out / ("p0." + std::string(tile) + ".exr"));
      const Image padded = ReadImage(out / ("p2." + std::string(tile) + ".exr"));
      ASSERT_EQ(plain.px.size(), static_cast<std::size_t>(kSize * kSize));
      ASSERT_EQ(padded.px.size(), plain.px.size());
      auto covered = [&](int x, int y) { return static_cast<float>(plain.px[static_cast<std::size_t>(x + y * kSize)].a) > 0.5f; };
      int changed = 0, wrong = 0;
      for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
          const std::size_t i = static_cast<std::size_t>(x + y * kSize);
          if (static_cast<float>(plain.px[i].a) != static_cast<float>(padded.px[i].a)) ++wrong;
          if (Bits(plain, i) == Bits(padded, i)) continue;
          ++changed;
          bool near = false;
          for (int dy = -kRings; dy <= kRings; ++dy) {
            for (int dx = -kRings; dx <= kRings; ++dx) {
              const int nx = x + dx, ny = y + dy;
              near = near || (nx >= 0 && ny >= 0 && nx < kSize && ny < kSize && covered(nx, ny));
            }
          }
          wrong += covered(x, y) || !near;
        }
      }
      EXPECT_GT(changed, 0) << tile;
      EXPECT_EQ(wrong, 0) << tile;
    }
  }
}

TEST_F(TileRun, AMissingInputTileReachesNothing) {
  TempDir out;
  auto r = RunTool({"--method", "sample", "--seed", "5", "--no-progress", In("source.obj"), In("tiled.obj"), "--map", In("D.exr"),
                    out / "t.<UDIM>.exr"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string method : {"sample", "texel"}) {
    SCOPED_TRACE(method);
    // Three tiles, then the fourth back in place of the missing one.
    std::filesystem::rename(out / "t.1002.exr", out / "kept.exr");
    r = RunTool({"--method", method, "--seed", "6", "--no-progress", "--size", "128x128", In("tiled.obj"),
                 In("source.obj"), "--map", out / "t.<UDIM>.exr", out / "three.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::filesystem::rename(out / "kept.exr", out / "t.1002.exr");
    r = RunTool({"--method", method, "--seed", "6", "--no-progress", "--size", "128x128", In("tiled.obj"),
                 In("source.obj"), "--map", out / "t.<UDIM>.exr", out / "four.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    // About a quarter of the surface reads tile 1002: without it those
    // texels get no colour at all (alpha 0), the rest stay covered.
    const Image three = ReadImage(out / "three.exr"), four = ReadImage(out / "four.exr");
    EXPECT_LT(Covered(three), Covered(four) * 85 / 100);
    EXPECT_GT(Covered(three), Covered(four) * 65 / 100);
    if (method == "texel") {
      // One lookup per texel: every texel that still has a colour has the
      // same one.
      int differ = 0;
      for (std::size_t i = 0; i < three.px.size(); ++i) {
        if (static_cast<float>(three.px[i].a) > 0.5f) differ += Bits(three, i) != Bits(four, i);
      }
      EXPECT_EQ(differ, 0);
    }
  }
}

// A set whose tiles differ in size: 1001 at kTile, 1002 and 1012 at half
// that, 1011 missing. Each output tile takes the size of the input tile of
// its number, else the first tile's. Read by the sampling method, a
// half-size tile gives what the same tile scaled up 2 × (each texel
// doubled both ways) gives, bit for bit: the texel products of the two
// sizes differ by an exact factor of 2.
TEST_F(TileRun, TilesOfDifferentSizes) {
  TempDir out;
  auto r = RunTool({"--method", "sample", "--seed", "7", "--no-progress", In("source.obj"), In("tiled.obj"), "--map", In("D.exr"),
                    out / "t.<UDIM>.exr"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::filesystem::create_directory(out / "mixed");
  std::filesystem::create_directory(out / "even");
  for (const char* tile : {"1001", "1002", "1012"}) {
    const Image full = ReadImage(out / ("t." + std::string(tile) + ".exr"));
    if (std::string(tile) == "1001") {
      std::filesystem::copy_file(out / "t.1001.exr", out / "mixed/m.1001.exr");
      std::filesystem::copy_file(out / "t.1001.exr", out / "even/m.1001.exr");
      continue;
    }
    const int half = kTile / 2;
    std::vector<Imf::Rgba> small(static_cast<std::size_t>(half * half)), doubled(full.px.size());
    for (int y = 0; y < half; ++y) {
      for (int x = 0; x < half; ++x) small[static_cast<std::size_t>(x + y * half)] = full.px[static_cast<std::size_t>(2 * x + 2 * y * kTile)];
    }
    for (int y = 0; y < kTile; ++y) {
      for (int x = 0; x < kTile; ++x) doubled[static_cast<std::size_t>(x + y * kTile)] = small[static_cast<std::size_t>(x / 2 + y / 2 * half)];
    }
    testing::WriteRgbaExr(out / ("mixed/m." + std::string(tile) + ".exr"), 0, 0, half, half, small);
    testing::WriteRgbaExr(out / ("even/m." + std::string(tile) + ".exr"), 0, 0, kTile, kTile, doubled);
  }
  for (const std::string method : {"sample", "texel"}) {
    SCOPED_TRACE(method);
    const std::vector<std::string> common = {"--method", method, "--seed", "8", "--no-progress"};
    // From the set `set` on the tiled layout to `target`, written as `result`.
    auto run = [&](const std::string& set, std::vector<std::string> extra, const std::string& target,
                   const std::string& result) {
      std::vector<std::string> args = common;
      args.insert(args.end(), extra.begin(), extra.end());
      args.insert(args.end(), {In("tiled.obj"), In(target), "--map", out / (set + "/m.<UDIM>.exr"),
                               out / (set + "/" + result)});
      const auto done = RunTool(args);
      EXPECT_EQ(done.status, 0) << done.err;
    };
    run("mixed", {"--size", "128x128"}, "source.obj", method + ".exr");
    const Image mixed = ReadImage(out / ("mixed/" + method + ".exr"));
    run("mixed", {}, "tiled.obj", method + ".<UDIM>.exr");
    const struct {
      const char* tile;
      int size;
    } sizes[] = {{"1001", kTile}, {"1002", kTile / 2}, {"1011", kTile}, {"1012", kTile / 2}};
    for (const auto& s : sizes) {
      const Image t = ReadImage(out / ("mixed/" + method + "." + s.tile + ".exr"));
      EXPECT_EQ(t.width, s.size) << s.tile;
      EXPECT_EQ(t.height, s.size) << s.tile;
      // 1011 has no input tile: nothing reaches it but the odd sample whose
      // closest source point lies across a chart's edge.
      if (std::string(s.tile) == "1011") {
        EXPECT_LT(Covered(t), s.size * s.size / 100);
      } else {
        EXPECT_GT(Covered(t), s.size * s.size / 4) << s.tile;
      }
    }
    if (method == "sample") {
      run("even", {"--size", "128x128"}, "source.obj", method + ".exr");
      const Image even = ReadImage(out / ("even/" + method + ".exr"));
      ASSERT_EQ(even.px.size(), mixed.px.size());
      EXPECT_GT(Covered(mixed), kTile * kTile / 3);
      int differ = 0;
      for (std::size_t i = 0; i < mixed.px.size(); ++i) differ += Bits(mixed, i) != Bits(even, i);
      EXPECT_EQ(differ, 0);
    }
  }
}

TEST_F(TileRun, WrapRepeatsWhereTheClassicRuleClamps) {
  // The source layout moved one unit right: clamped, every sample reads the
  // texture's right edge column; repeated, the result is the unmoved run's.
  example::ExampleMesh moved;
  {
    int segU = 0, segV = 0;
    example::GridForFaces(3000, segU, segV);
    moved = example::MakeTorus(segU, segV, example::Layout::Grid, false);
    for (std::size_t t = 0; t < moved.TC.size(); t += 2) moved.TC[t] += 1.0;
  }
  TempDir out;
  example::WriteObj(moved, out / "moved.obj");
  for (const std::string method : {"sample", "texel"}) {
    SCOPED_TRACE(method);
    const std::vector<std::string> common = {"--method", method, "--seed", "9", "--no-progress"};
    auto run = [&](std::vector<std::string> extra, const std::string& mesh, const std::string& result) {
      std::vector<std::string> args = common;
      args.insert(args.end(), extra.begin(), extra.end());
      args.insert(args.end(), {mesh, In("tiled.obj"), "--map", In("D.exr"), out / result});
      const auto r = RunTool(args);
      EXPECT_EQ(r.status, 0) << r.err;
    };
    run({}, In("source.obj"), "plain.<UDIM>.exr");
    run({}, out / "moved.obj", "clamped.<UDIM>.exr");
    run({"--wrap"}, out / "moved.obj", "wrapped.<UDIM>.exr");
    for (const char* tile : kTiles) {
      const Image plain = ReadImage(out / ("plain." + std::string(tile) + ".exr"));
      const Image clamped = ReadImage(out / ("clamped." + std::string(tile) + ".exr"));
      const Image wrapped = ReadImage(out / ("wrapped." + std::string(tile) + ".exr"));
      double wrappedError = 0.0, clampedError = 0.0;
      int covered = 0;
      for (std::size_t i = 0; i < plain.px.size(); ++i) {
        if (static_cast<float>(plain.px[i].a) < 0.5f) continue;
        ++covered;
        wrappedError += std::fabs(static_cast<float>(wrapped.px[i].r) - static_cast<float>(plain.px[i].r));
        clampedError += std::fabs(static_cast<float>(clamped.px[i].r) - static_cast<float>(plain.px[i].r));
      }
      ASSERT_GT(covered, 0);
      // Repetition differs from the unmoved run only where a float product
      // rounds across a texel edge.
      EXPECT_LT(wrappedError / covered, 2e-3) << tile;
      EXPECT_GT(clampedError / covered, 0.05) << tile;
    }
    // The same for a result that is not tiled, with the moved layout as the
    // target: clamped (--clamp), every sample lands in the right edge column;
    // the target's own rule, with no file declaring one, repeats as --wrap.
    auto carry = [&](std::vector<std::string> extra, const std::string& target, const std::string& result) {
      std::vector<std::string> args = common;
      args.insert(args.end(), extra.begin(), extra.end());
      args.insert(args.end(), {In("source.obj"), target, "--map", In("D.exr"), out / result});
      const auto r = RunTool(args);
      EXPECT_EQ(r.status, 0) << r.err;
      return ReadImage(out / result);
    };
    const Image plain = carry({}, In("source.obj"), "plain.exr");
    const Image clamped = carry({"--clamp"}, out / "moved.obj", "clamped.exr");
    const Image wrapped = carry({"--wrap"}, out / "moved.obj", "wrapped.exr");
    const Image undeclared = carry({}, out / "moved.obj", "undeclared.exr");
    int covered = 0, clampedCovered = 0, differ = 0;
    for (std::size_t i = 0; i < plain.px.size(); ++i) {
      covered += static_cast<float>(plain.px[i].a) > 0.5f;
      clampedCovered += static_cast<float>(clamped.px[i].a) > 0.5f;
      differ += std::fabs(static_cast<float>(wrapped.px[i].r) - static_cast<float>(plain.px[i].r)) > 0.05f;
    }
    ASSERT_EQ(undeclared.px.size(), wrapped.px.size());
    for (std::size_t i = 0; i < wrapped.px.size(); ++i) {
      ASSERT_EQ(static_cast<float>(undeclared.px[i].r), static_cast<float>(wrapped.px[i].r)) << i;
    }
    EXPECT_GT(covered, kTile * kTile / 2);
    EXPECT_LE(clampedCovered, 2 * kTile);
    EXPECT_LT(differ, covered / 100);
  }
}

}  // namespace
}  // namespace texshift
