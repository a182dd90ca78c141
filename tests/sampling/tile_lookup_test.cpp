#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "common/uv_sample.hpp"
#include "sampling/tile_lookup.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

// Where a UV lands under the tile rules (an output tile, an input tile set)
// and the repeat rule, against the classic rule that clamps.
TEST(TileLookup, TileAndRepeatRules) {
  Texture t;
  t.outWidth = 4;
  t.outHeight = 4;
  t.width = 4;
  t.height = 8;
  t.outTile = 1012;
  struct Case {
    double u, v;
    std::int32_t target;
  } targets[] = {
      {1.5, 1.5, 2 + 2 * 4}, {1.0, 1.999, 0 + 0 * 4}, {1.999, 1.0, 3 + 3 * 4},
      {0.5, 1.5, -1},        {1.5, 2.0, -1},          {std::nan(""), 1.5, -1},
  };
  std::int32_t row = 0;
  for (const Case& c : targets) EXPECT_EQ(TargetTexel(t, UVSample{c.u, c.v}, row), c.target) << c.u << ", " << c.v;

  // Two tiles, 1001 in rows 0-3 and 1012 in rows 4-7: UVs of 1002 read nothing.
  t.outTile = 0;
  t.tileNumbers = {1001, 1012};
  t.tileExtents = {{4, 4, 0}, {4, 4, 16}};
  std::fill(std::begin(t.tileSlot), std::end(t.tileSlot), static_cast<std::int16_t>(-1));
  t.tileSlot[0] = 0;
  t.tileSlot[11] = 1;
  const Case sources[] = {
      {0.5, 0.5, 2 + 2 * 4}, {1.5, 1.5, 2 + (2 + 4) * 4}, {1.5, 0.5, -1}, {-0.5, 0.5, -1}, {10.5, 0.5, -1},
  };
  for (const Case& c : sources) EXPECT_EQ(SourceTexel(t, UVSample{c.u, c.v}), c.target) << c.u << ", " << c.v;

  // Repetition: any whole shift lands on the same texel; the classic rule
  // holds the UV at the edge instead.
  Texture w;
  w.width = w.outWidth = 4;
  w.height = w.outHeight = 4;
  w.wrapIn = w.wrapOut = RepeatBoth();
  for (const double shift : {-3.0, -1.0, 0.0, 1.0, 7.0}) {
    EXPECT_EQ(SourceTexel(w, UVSample{0.625 + shift, 0.375 - shift}), 2 + 2 * 4) << shift;
    EXPECT_EQ(TargetTexel(w, UVSample{0.125 + shift, 0.875 + shift}, row), 0 + 0 * 4) << shift;
  }
  EXPECT_EQ(SourceTexel(w, UVSample{std::nan(""), std::numeric_limits<double>::infinity()}), 0);
  Texture c;
  c.width = c.outWidth = 4;
  c.height = c.outHeight = 4;
  EXPECT_EQ(SourceTexel(c, UVSample{1.625, 0.375}), 3 + 2 * 4);

  // Per axis: u mirrored, v held at the edge (source), and the reverse
  // (target). In the odd unit the mirror reads column 3 - x.
  Texture m;
  m.width = m.outWidth = 4;
  m.height = m.outHeight = 4;
  m.wrapIn = WrapModes{WrapMode::MirroredRepeat, WrapMode::ClampToEdge};
  m.wrapOut = WrapModes{WrapMode::ClampToEdge, WrapMode::MirroredRepeat};
  EXPECT_EQ(SourceTexel(m, UVSample{0.125, 0.875}), 0 + 0 * 4);
  EXPECT_EQ(SourceTexel(m, UVSample{1.125, 0.875}), 3 + 0 * 4);
  EXPECT_EQ(SourceTexel(m, UVSample{-0.125, 1.875}), 0 + 0 * 4);
  EXPECT_EQ(SourceTexel(m, UVSample{2.375, -3.0}), 1 + 3 * 4);
  EXPECT_EQ(TargetTexel(m, UVSample{0.625, 1.875}, row), 2 + 3 * 4);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(TargetTexel(m, UVSample{1.625, 0.875}, row), -1);  // beyond the edge held: dropped
  EXPECT_EQ(TargetTexel(m, UVSample{0.625, -0.125}, row), 2 + 3 * 4);  // v mirrored to 0.125
  EXPECT_FALSE(PlainAddressing(m));
  Texture r;
  r.width = r.outWidth = 4;
  r.height = r.outHeight = 4;
  r.wrapIn = RepeatBoth();
  r.wrapOut = m.wrapOut;
  EXPECT_FALSE(SameAddressing(m, r));
}

}  // namespace
}  // namespace texshift
