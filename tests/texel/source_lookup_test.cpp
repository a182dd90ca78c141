#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "texel/source_lookup.hpp"
#include "texture/half_convert.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

constexpr std::int32_t kW = 9, kH = 7;

// A kW × kH texture of `channels` channels, texel t of channel c holding
// half value `bits(c, t)`: planes as floats, as halves, or alternating
// (even channels halves, odd channels floats).
enum class Held { Floats, Halves, Alternating };

std::uint16_t Bits(int c, int t) {
  // Spread over signs, subnormals, ordinary values and a few large ones;
  // no infinities or NaNs, whose sums would hide a wrong texel.
  const std::uint32_t x = (static_cast<std::uint32_t>(t) * 2654435761u) ^ (static_cast<std::uint32_t>(c) * 40503u);
  const std::uint16_t exponent = static_cast<std::uint16_t>((x >> 7) % 31);  // 0 (subnormal) to 30
  return static_cast<std::uint16_t>(((x >> 3) & 0x8000u) | (exponent << 10) | (x & 0x3ffu));
}

void FillTexture(int channels, Held held, Texture& texture) {
  texture.width = kW;
  texture.height = kH;
  texture.channels = channels;
  if (channels > 4) texture.inMore.resize(static_cast<std::size_t>(channels - 4));
  texture.inHalf.resize(static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    const bool asHalf = held == Held::Halves || (held == Held::Alternating && c % 2 == 0);
    for (int t = 0; t < kW * kH; ++t) {
      half h;
      h.setBits(Bits(c, t));
      if (asHalf) {
        texture.inHalf[static_cast<std::size_t>(c)].push_back(h);
      } else {
        texture.InPlane(c).push_back(HalfToFloat(h));
      }
    }
  }
}

// Chart texels: all but column 2, the corner (8, 0), and the bottom-right
// 4 × 3 block, so that some UVs find none of their four texels in a chart.
ChartMask MakeMask() {
  ChartMask mask;
  mask.width = kW;
  mask.height = kH;
  mask.inside.assign(kW * kH, 1);
  for (int y = 0; y < kH; ++y) mask.inside[static_cast<std::size_t>(y * kW + 2)] = 0;
  mask.inside[8] = 0;
  for (int y = 4; y < kH; ++y) {
    for (int x = 5; x < kW; ++x) mask.inside[static_cast<std::size_t>(y * kW + x)] = 0;
  }
  return mask;
}

// Reads with the plane kind and channel count fixed at compile time give
// the bits of reads that choose each plane per texel, whether the planes
// are floats, halves or both, for every channel count the lookups
// specialise and two they do not, with one lookup and with several over a
// footprint, at texel centres, edges, outside the texture and where only
// the nearest chart texel has a colour.
TEST(SourceLookup, EveryWayOfHoldingThePlanesGivesTheSameBits) {
  const ChartMask mask = MakeMask();
  const double inf = std::numeric_limits<double>::infinity();
  struct Point {
    double u, v;
  };
  const Point points[] = {{0.5, 0.5},     {0.05, 0.93},  {0.5 / kW, 1 - 0.5 / kH}, {2.5 / kW, 0.5},
                          {0.27, 0.011},  {-0.4, 1.3},   {1.0, 0.0},               {0.9, 0.1},
                          {7.5 / kW, 0.2}, {0.61, 0.77}, {0.999, 0.999},           {0.33, -2.0}};
  const double jacobians[][4] = {{0.0, 0.0, 0.0, 0.0},       {0.3, 0.0, 0.0, 0.4},
                                 {0.25, -0.1, 0.2, 0.35},    {1e-3, 2e-3, -1e-3, 5e-4},
                                 {inf, 0.0, 0.0, 1.0},       {0.0, 0.0, 0.0, 1e300}};
  for (const int channels : {1, 2, 3, 4, 5}) {
    Texture floats, halves, alternating;
    FillTexture(channels, Held::Floats, floats);
    FillTexture(channels, Held::Halves, halves);
    FillTexture(channels, Held::Alternating, alternating);
    const Texture::TileExtent whole{kW, kH, 0};
    SourceImage reference = SourceImageOf(floats, channels, whole, mask);
    ASSERT_EQ(reference.kind, PlaneKind::kFloat);
    reference.kind = PlaneKind::kEither;
    const SourceImage images[] = {SourceImageOf(floats, channels, whole, mask),
                                  SourceImageOf(halves, channels, whole, mask),
                                  SourceImageOf(alternating, channels, whole, mask)};
    EXPECT_EQ(images[1].kind, PlaneKind::kHalf);
    EXPECT_EQ(images[2].kind, channels == 1 ? PlaneKind::kHalf : PlaneKind::kEither);
    for (const double* J : jacobians) {
      Footprint footprint;
      MakeFootprint(J, FootprintLookups(reference, J), footprint);
      for (const Point& p : points) {
        float expected[kMaxChannels] = {}, got[kMaxChannels] = {};
        ASSERT_TRUE(LookupColour(reference, p.u, p.v, footprint, expected));
        for (const SourceImage& image : images) {
          ASSERT_TRUE(LookupColour(image, p.u, p.v, footprint, got));
          EXPECT_EQ(0, std::memcmp(expected, got, sizeof(float) * static_cast<std::size_t>(channels)))
              << channels << " channels, kind " << static_cast<int>(image.kind) << ", k " << footprint.k
              << ", at " << p.u << " " << p.v;
        }
      }
    }
  }
}

// The lookup's own arithmetic on one channel of simple values: bilinear
// between chart texels, the weight of a texel outside the charts given to
// the others, the nearest chart texel where none of the four is in one, the
// mean over a footprint, and no colour for a UV that is not finite.
TEST(SourceLookup, MaskedBilinearNearestAndFootprintMean) {
  ChartMask mask;
  mask.width = 4;
  mask.height = 2;
  mask.inside = {1, 1, 0, 0,
                 1, 1, 0, 1};
  const std::vector<float> values = {0, 4, 100, 100,
                                     8, 12, 100, 20};
  Texture texture;
  texture.width = 4;
  texture.height = 2;
  texture.channels = 1;
  texture.inR.assign(values.begin(), values.end());
  const SourceImage image = SourceImageOf(texture, 1, Texture::TileExtent{4, 2, 0}, mask);
  const double zero[4] = {0, 0, 0, 0};
  Footprint one;
  MakeFootprint(zero, 1, one);
  struct Case {
    const char* name;
    double u, v;
    float expected;
  };
  const Case cases[] = {
      {"texel centre", 0.125, 0.75, 0.0f},
      {"midway between four chart texels", 0.25, 0.5, 6.0f},
      {"a quarter across a row", 0.1875, 0.75, 1.0f},
      // Between (1, 0), (2, 0), (1, 1), (2, 1): only column 1 is in a chart.
      {"masked texels left out", 0.5, 0.5, 8.0f},
      // Between (2, 0) and (3, 0) at the top edge, neither in a chart: (3, 1)
      // and (1, 0) are as near, and (3, 1) is found in the nearer ring.
      {"none of the four: nearest chart texel", 0.75, 1.0, 20.0f},
  };
  for (const Case& c : cases) {
    float colour = -1.0f;
    ASSERT_TRUE(LookupColour(image, c.u, c.v, one, &colour)) << c.name;
    EXPECT_EQ(c.expected, colour) << c.name;
  }
  // Four points half a texel across and a texel down around (0.25, 0.75),
  // whose own bilinear value is 2: the mean of 4, 8, 0 and 4.
  const double J[4] = {0.5, 0.0, 0.0, 1.0};
  Footprint four;
  MakeFootprint(J, 2, four);
  float colour = -1.0f;
  ASSERT_TRUE(LookupColour(image, 0.25, 0.75, four, &colour));
  EXPECT_EQ(4.0f, colour);
  // Every point of a small footprint outside the charts: the k = 1 value.
  const double small[4] = {0.01, 0.0, 0.0, 0.01};
  MakeFootprint(small, 2, four);
  ASSERT_TRUE(LookupColour(image, 0.75, 1.0, four, &colour));
  EXPECT_EQ(20.0f, colour);
  EXPECT_FALSE(LookupColour(image, std::nan(""), 0.5, one, &colour));
  EXPECT_FALSE(LookupColour(image, 0.5, std::numeric_limits<double>::infinity(), one, &colour));
  EXPECT_EQ(20.0f, colour);
}

}  // namespace
}  // namespace texshift
