// The sample rules of colour maps: the sRGB transfer functions, and stored
// 8- and 16-bit levels through linear light and back.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "texture/sample_values.hpp"

namespace texshift {
namespace {

// Published values of the standard piecewise curves: the ends, both sides
// of the joint of the linear and power segments, middle grey, 18 % grey.
TEST(SrgbCurves, KnownValues) {
  struct Case {
    double encoded, linear;
  };
  const Case cases[] = {
      {0.0, 0.0},
      {1.0, 1.0},
      {0.04045, 0.04045 / 12.92},               // the top of the linear segment
      {0.02, 0.02 / 12.92},                     // inside it
      {0.5, 0.214041140482232},                 // middle grey
      {0.461356129500442, 0.18},                // 18 % grey
      {0.735356983052449, 0.5},                 // half the light: a 0/255 checker's mean
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(SrgbToLinear(c.encoded), c.linear, 1e-12) << c.encoded;
    EXPECT_NEAR(LinearToSrgb(c.linear), c.encoded, 1e-7) << c.linear;
  }
  // Half the light of black and white, stored: 188 of 255, 48192 of 65535.
  EXPECT_EQ(QuantiseLinearSample<std::uint8_t>(0.5f, 255.0), 188);
  EXPECT_EQ(QuantiseLinearSample<std::uint16_t>(0.5f, 65535.0), 48192);
  EXPECT_EQ(QuantiseSample<std::uint8_t>(0.5f, 255.0), 128);
}

// Every level of both depths comes back as itself through linear light,
// and the levels stay in order there (so averaging never reverses two).
TEST(SrgbCurves, EveryStoredLevelRoundTrips) {
  for (const std::uint32_t max : {255u, 65535u}) {
    float before = -1.0f;
    for (std::uint32_t k = 0; k <= max; ++k) {
      const float linear = LinearValue(k, max);
      ASSERT_GT(linear, before) << k << " of " << max;
      before = linear;
      const std::uint32_t back = max == 255 ? QuantiseLinearSample<std::uint8_t>(linear, max)
                                            : QuantiseLinearSample<std::uint16_t>(linear, max);
      ASSERT_EQ(back, k) << "of " << max;
    }
  }
}

TEST(SrgbCurves, OutOfRangeValuesClampAsStoredOnesDo) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const float v : {-1.0f, -0.0f, -inf, nan}) {
    EXPECT_EQ(QuantiseLinearSample<std::uint8_t>(v, 255.0), 0) << v;
    EXPECT_EQ(QuantiseLinearSample<std::uint16_t>(v, 65535.0), 0) << v;
  }
  for (const float v : {1.0f, 1.5f, inf}) {
    EXPECT_EQ(QuantiseLinearSample<std::uint8_t>(v, 255.0), 255) << v;
    EXPECT_EQ(QuantiseLinearSample<std::uint16_t>(v, 65535.0), 65535) << v;
  }
}

}  // namespace
}  // namespace texshift
