#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "mesh/mesh.hpp"
#include "texel/tile_faces.hpp"

namespace texshift {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A mesh of one triangle per entry of `uvs` (three corners, u then v each),
// all on the same three vertices, each face with texcoords of its own.
Mesh TriangleMesh(const std::vector<std::vector<double>>& uvs) {
  Mesh m;
  m.flatV = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  m.nV = 3;
  for (const auto& uv : uvs) {
    // Taken before nTC grows, so the second face's corners index texcoords 3, 4 and 5 and no two
    // faces share one.
    const std::int32_t base = m.nTC;
    m.flatTC.insert(m.flatTC.end(), uv.begin(), uv.end());
    m.nTC += 3;
    for (int c = 0; c < 3; ++c) {
      m.flatF.push_back(c);
      m.flatFTC.push_back(base + c);
    }
    ++m.nF;
  }
  return m;
}

TEST(TileFaces, FacesGoToTheTileOfTheirCentroid) {
  const Mesh m = TriangleMesh({
      {0.1, 0.1, 0.9, 0.1, 0.1, 0.9},     // inside 1001
      {1.0, 0.0, 2.0, 0.0, 1.0, 1.0},     // on the edges of 1002, not across
      {0.8, 1.2, 1.5, 1.2, 0.8, 1.9},     // centroid (1.03, 1.43): 1012, leaves it
      {kNaN, 0.0, 0.5, 0.5, 0.1, 0.9},    // no UVs: no tile
      {9.1, 9.1, 9.9, 9.1, 9.1, 9.9},     // 1100
  });
  TargetTiles tiles;
  AssignFacesToTiles(m, tiles);
  // The tile is 1001 + floor(u) + 10 * floor(v) of the centroid: (1.33, 0.33) gives 1002 and
  // (9.37, 9.37) gives 1100. A face without UVs gets 0, which stays out of the numbers list.
  EXPECT_EQ(tiles.faceTile, (std::vector<std::int32_t>{1001, 1002, 1012, 0, 1100}));
  EXPECT_EQ(tiles.numbers, (std::vector<std::int32_t>{1001, 1002, 1012, 1100}));
  EXPECT_EQ(tiles.acrossBorder, 1);
}

TEST(TileFaces, CentroidOutsideTheHundredTilesIsRefused) {
  for (const std::vector<double>& uv : std::vector<std::vector<double>>{
           {0.1, 10.1, 0.9, 10.1, 0.1, 10.9}, {-0.9, 0.1, -0.1, 0.1, -0.5, 0.5}, {10.2, 0.1, 10.4, 0.1, 10.3, 0.5}}) {
    TargetTiles tiles;
    const Mesh m = TriangleMesh({{0.1, 0.1, 0.9, 0.1, 0.1, 0.9}, uv});
    try {
      AssignFacesToTiles(m, tiles);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // The message counts faces from 1, so the bad face at index 1 is named face 2.
      EXPECT_NE(std::string(e.what()).find("face 2 lies outside the UV tiles"), std::string::npos) << e.what();
    }
  }
}

TEST(TileFaces, TileMeshKeepsOnlyTheTilesFacesMovedIntoTheUnitSquare) {
  const Mesh m = TriangleMesh({{0.1, 0.1, 0.9, 0.1, 0.1, 0.9}, {1.25, 1.5, 1.75, 1.5, 1.25, 1.75}});
  TargetTiles tiles;
  AssignFacesToTiles(m, tiles);
  Mesh t;
  MakeTileMesh(m, tiles, 1012, t);
  ASSERT_EQ(t.nF, 2);
  ASSERT_EQ(t.flatTC.size(), 12u);
  EXPECT_EQ(t.flatF, m.flatF);
  // The face of tile 1001 stays in place with NaN UVs, so face indices still match the full mesh.
  // NaN equals nothing, itself included, hence isnan here and a separate comparison for the other
  // face.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isnan(t.flatTC[static_cast<std::size_t>(i)]));
  // Tile 1012 moves by (-1, -1). Quarters are exact in binary, so exact equality holds.
  EXPECT_EQ(std::vector<double>(t.flatTC.begin() + 6, t.flatTC.end()),
            (std::vector<double>{0.25, 0.5, 0.75, 0.5, 0.25, 0.75}));
}

TEST(TileFaces, WrappedMeshRepeatsFacesIntoTheUnitSquare) {
  const Mesh m = TriangleMesh({
      {0.1, 0.1, 0.9, 0.1, 0.1, 0.9},      // inside: once
      {0.75, 0.5, 1.25, 0.5, 0.75, 0.75},  // across u = 1: twice
      {-1.5, 2.25, -1.25, 2.25, -1.5, 2.5}, // far off: moved by (-2, 2)
      {0.0, 0.0, 1.0, 0.0, 0.0, 1.0},      // exactly the square: once
  });
  Mesh w;
  std::vector<std::int32_t> from;
  MakeWrappedMesh(m, w, from);
  ASSERT_EQ(from, (std::vector<std::int32_t>{0, 1, 1, 2, 3}));
  ASSERT_EQ(w.nF, 5);
  auto uvOf = [&](int f) { return std::vector<double>(w.flatTC.begin() + 6 * f, w.flatTC.begin() + 6 * f + 6); };
  EXPECT_EQ(uvOf(0), (std::vector<double>{0.1, 0.1, 0.9, 0.1, 0.1, 0.9}));
  EXPECT_EQ(uvOf(1), (std::vector<double>{0.75, 0.5, 1.25, 0.5, 0.75, 0.75}));
  // The second copy is shifted by -1 in u, bringing the part beyond u = 1 to the square's left
  // edge.
  EXPECT_EQ(uvOf(2), (std::vector<double>{-0.25, 0.5, 0.25, 0.5, -0.25, 0.75}));
  // u gains 2 and v loses 2: (-1.5, 2.25) becomes (0.5, 0.25).
  EXPECT_EQ(uvOf(3), (std::vector<double>{0.5, 0.25, 0.75, 0.25, 0.5, 0.5}));
  EXPECT_EQ(uvOf(4), (std::vector<double>{0.0, 0.0, 1.0, 0.0, 0.0, 1.0}));
}

// Mirrored along u: a copy in an odd unit is reflected; held at the edge
// along v: one copy, not moved, whatever units it reaches.
TEST(TileFaces, WrappedMeshMirrorsAndHoldsPerAxis) {
  const Mesh m = TriangleMesh({
      {1.25, 0.25, 1.5, 0.25, 1.25, 0.5},   // odd unit: reflected
      {2.25, 1.25, 2.5, 1.25, 2.25, 1.5},   // even unit along u; v 1..2 kept
      {0.75, 0.5, 1.25, 0.5, 0.75, 0.75},   // across u = 1: twice
  });
  Mesh w;
  std::vector<std::int32_t> from;
  MakeWrappedMesh(m, w, from, WrapModes{WrapMode::MirroredRepeat, WrapMode::ClampToEdge});
  ASSERT_EQ(from, (std::vector<std::int32_t>{0, 1, 2, 2}));
  auto uvOf = [&](int f) { return std::vector<double>(w.flatTC.begin() + 6 * f, w.flatTC.begin() + 6 * f + 6); };
  EXPECT_EQ(uvOf(0), (std::vector<double>{0.75, 0.25, 0.5, 0.25, 0.75, 0.5}));
  EXPECT_EQ(uvOf(1), (std::vector<double>{0.25, 1.25, 0.5, 1.25, 0.25, 1.5}));
  EXPECT_EQ(uvOf(2), (std::vector<double>{0.75, 0.5, 1.25, 0.5, 0.75, 0.75}));
  EXPECT_EQ(uvOf(3), (std::vector<double>{1.25, 0.5, 0.75, 0.5, 1.25, 0.75}));
}

// Copies that fall on one another: two unit squares' worth of faces in one
// repeat cover each other wholly; one square's worth, not at all.
TEST(TileFaces, WrappedOverlapShareCountsCopiesOnOneAnother) {
  const Mesh once = TriangleMesh({{0, 0, 1, 0, 1, 1}, {0, 0, 1, 1, 0, 1}});
  const Mesh twice = TriangleMesh({{0, 0, 1, 0, 1, 1}, {0, 0, 1, 1, 0, 1}, {1, 0, 2, 0, 2, 1}, {1, 0, 2, 1, 1, 1}});
  EXPECT_LT(WrappedOverlapShare(once, RepeatBoth(), 64), 0.05);
  EXPECT_GT(WrappedOverlapShare(twice, RepeatBoth(), 64), 0.95);
  // Held at the edge along u, the second square paints nothing: no overlap.
  EXPECT_LT(WrappedOverlapShare(twice, WrapModes{WrapMode::ClampToEdge, WrapMode::Repeat}, 64), 0.05);
}

}  // namespace
}  // namespace texshift
