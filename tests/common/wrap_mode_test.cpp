#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/wrap_mode.hpp"

namespace texshift {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Texel products along an axis of 4 texels under each mode: repetition and
// clamping as the plain and --wrap runs always read, the mirror running
// 0 1 2 3 3 2 1 0 both ways; products that are not finite read texel 0, as
// does a clamped product beyond int range (the classic rule's).
TEST(WrapMode, AxisIndexPerMode) {
  struct Case {
    double p;
    std::int32_t repeat, mirror, clamp;
  };
  const Case cases[] = {
      {0.0, 0, 0, 0},   {3.99, 3, 3, 3},  {4.0, 0, 3, 3},   {5.5, 1, 2, 3},  {7.5, 3, 0, 3},
      {8.0, 0, 0, 3},   {-0.5, 3, 0, 0},  {-4.5, 3, 3, 0},  {-5.0, 3, 3, 0}, {-8.5, 3, 0, 0},
      {1e12 + 1, 1, 1, 0}, {std::nan(""), 0, 0, 0}, {kInf, 0, 0, 0}, {-kInf, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AxisIndex(WrapMode::Repeat, c.p, 4), c.repeat) << c.p;
    EXPECT_EQ(AxisIndex(WrapMode::MirroredRepeat, c.p, 4), c.mirror) << c.p;
    EXPECT_EQ(AxisIndex(WrapMode::ClampToEdge, c.p, 4), c.clamp) << c.p;
  }
  // One texel: every mode reads it.
  for (const WrapMode m : {WrapMode::Repeat, WrapMode::MirroredRepeat, WrapMode::ClampToEdge}) {
    for (const double p : {-3.5, 0.0, 0.5, 7.25}) EXPECT_EQ(AxisIndex(m, p, 1), 0) << p;
  }
  // The longest axes cannot be mirrored in int arithmetic: they repeat.
  EXPECT_EQ(AxisIndex(WrapMode::MirroredRepeat, 2147483647.0 + 5.0, 2147483647), 5);
}

// The coordinate a lookup reads at: the fractional part, the folded value
// (continuous across every whole unit), or the coordinate as it is.
TEST(WrapMode, AxisCoordinatePerMode) {
  struct Case {
    double t, repeat, mirror;
  };
  const Case cases[] = {
      {0.25, 0.25, 0.25}, {1.25, 0.25, 0.75}, {2.25, 0.25, 0.25}, {-0.25, 0.75, 0.25},
      {-1.25, 0.75, 0.75}, {1.0, 0.0, 1.0},   {2.0, 0.0, 0.0},    {-1.0, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(AxisCoordinate(WrapMode::Repeat, c.t), c.repeat) << c.t;
    EXPECT_DOUBLE_EQ(AxisCoordinate(WrapMode::MirroredRepeat, c.t), c.mirror) << c.t;
    EXPECT_EQ(AxisCoordinate(WrapMode::ClampToEdge, c.t), c.t) << c.t;
  }
  EXPECT_TRUE(std::isnan(AxisCoordinate(WrapMode::MirroredRepeat, std::nan(""))));
  EXPECT_EQ(AxisCoordinate(WrapMode::Repeat, kInf), kInf);
}

}  // namespace
}  // namespace texshift
