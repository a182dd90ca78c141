// Normal-map texels: c = (n + 1) / 2 in each sample type, green up or down,
// three or two channels.
#include "texture/normal_encoding.hpp"
#include "texture/normal_scale.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>
#include <half.h>

namespace texshift {
namespace {

using V3 = std::array<double, 3>;

double AngleDegrees(const V3& a, const V3& b) {
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  return std::atan2(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) *
         180.0 / M_PI;
}

// Unit vectors spread over the sphere, or only up to 80 degrees from +Z
// when `upper`: two-channel maps rebuild Z as √(1 − X² − Y²), which turns
// the rounding of X and Y into large errors close to the tangent plane.
std::vector<V3> Directions(bool upper) {
  std::vector<V3> out;
  for (int i = 0; i <= 24; ++i) {
    const double theta = (upper ? 80.0 / 180.0 : 1.0) * M_PI * i / 24.0;
    for (int j = 0; j < 36; ++j) {
      const double phi = 2.0 * M_PI * j / 36.0 + 0.1 * i;
      out.push_back({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
    }
  }
  return out;
}

// Whether the float v is one the texture planes hold for a stored sample
// (for integers, the float nearest to k / 255 or k / 65535).
bool Stored(float v, SampleType type) {
  switch (type) {
    case SampleType::UInt8: return static_cast<float>(std::round(v * 255.0) / 255.0) == v;
    case SampleType::UInt16: return static_cast<float>(std::round(v * 65535.0) / 65535.0) == v;
    case SampleType::Half: return static_cast<float>(half(v)) == v;
    case SampleType::Float:
    case SampleType::UInt32: return true;
  }
  return false;
}

struct RoundTripCase {
  const char* name;
  NormalEncoding encoding;
  double maxDegrees;  // what the sample type's rounding may cost
};
// ctest and failure messages name a case by its name, not its bytes.
void PrintTo(const RoundTripCase& k, std::ostream* os) { *os << k.name; }

class NormalRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Encoding stores values the file holds exactly and that decode back to the
// vector within the sample type's rounding.
TEST_P(NormalRoundTrip, DecodesWhatItEncoded) {
  const RoundTripCase& k = GetParam();
  const int channels = k.encoding.twoChannel ? 2 : 3;
  for (const V3& n : Directions(k.encoding.twoChannel)) {
    float c[3] = {-7.0f, -7.0f, -7.0f};
    EncodeNormal(n, k.encoding, c);
    for (int i = 0; i < channels; ++i) {
      EXPECT_GE(c[i], 0.0f);
      EXPECT_LE(c[i], 1.0f);
      EXPECT_TRUE(Stored(c[i], k.encoding.sampleType)) << c[i];
    }
    if (k.encoding.twoChannel) {
      EXPECT_EQ(c[2], -7.0f);  // left alone
    }
    EXPECT_LE(AngleDegrees(DecodeNormal(c, k.encoding), n), k.maxDegrees) << n[0] << " " << n[1] << " " << n[2];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalRoundTrip,
    ::testing::Values(RoundTripCase{"uint8", {SampleType::UInt8, NormalGreen::Up, false}, 0.5},
                      RoundTripCase{"uint16", {SampleType::UInt16, NormalGreen::Up, false}, 0.002},
                      RoundTripCase{"half", {SampleType::Half, NormalGreen::Up, false}, 0.1},
                      RoundTripCase{"float", {SampleType::Float, NormalGreen::Up, false}, 1e-5},
                      RoundTripCase{"uint8_directx", {SampleType::UInt8, NormalGreen::Down, false}, 0.5},
                      RoundTripCase{"float_directx", {SampleType::Float, NormalGreen::Down, false}, 1e-5},
                      RoundTripCase{"uint16_two_channel", {SampleType::UInt16, NormalGreen::Up, true}, 0.1},
                      RoundTripCase{"float_two_channel_directx", {SampleType::Float, NormalGreen::Down, true}, 1e-3}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// Texel values and the vectors they stand for, in each layout.
struct TexelCase {
  const char* name;
  NormalEncoding encoding;
  std::array<float, 3> texel;
  V3 normal;
};
// ctest and failure messages name a case by its name, not its bytes.
void PrintTo(const TexelCase& k, std::ostream* os) { *os << k.name; }

class NormalTexel : public ::testing::TestWithParam<TexelCase> {};

TEST_P(NormalTexel, DecodesToItsVector) {
  const TexelCase& k = GetParam();
  const V3 n = DecodeNormal(k.texel.data(), k.encoding);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(n[static_cast<std::size_t>(i)], k.normal[static_cast<std::size_t>(i)], 1e-6) << i;
}

constexpr NormalEncoding kGl{SampleType::Float, NormalGreen::Up, false};
constexpr NormalEncoding kDx{SampleType::Float, NormalGreen::Down, false};
constexpr NormalEncoding kTwo{SampleType::Float, NormalGreen::Up, true};
constexpr NormalEncoding kTwoDx{SampleType::Float, NormalGreen::Down, true};
const double kR = std::sqrt(0.5);
// 8-bit 128 is 1/255 past the middle: (1, 1, 255) / 255, scaled to unit length.
const double kByte = 1.0 / std::sqrt(2.0 + 255.0 * 255.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalTexel,
    ::testing::Values(
        TexelCase{"flat", kGl, {0.5f, 0.5f, 1.0f}, {0, 0, 1}},
        TexelCase{"flat_uint8", {SampleType::UInt8, NormalGreen::Up, false}, {128 / 255.0f, 128 / 255.0f, 1.0f},
                  {kByte, kByte, kByte * 255.0}},
        TexelCase{"leaning_up_v", kGl, {0.5f, 0.5f + 0.5f * float(kR), 0.5f + 0.5f * float(kR)}, {0, kR, kR}},
        TexelCase{"leaning_up_v_directx", kDx, {0.5f, 0.5f - 0.5f * float(kR), 0.5f + 0.5f * float(kR)}, {0, kR, kR}},
        TexelCase{"unnormalised_is_scaled", kGl, {0.75f, 0.5f, 0.75f}, {kR, 0, kR}},
        TexelCase{"black_reads_flat", kGl, {0.5f, 0.5f, 0.5f}, {0, 0, 1}},
        TexelCase{"not_finite_reads_flat", kGl, {NAN, 0.5f, 1.0f}, {0, 0, 1}},
        TexelCase{"two_channel_flat", kTwo, {0.5f, 0.5f, -9.0f}, {0, 0, 1}},
        TexelCase{"two_channel_z_rebuilt", kTwo, {0.8f, 0.1f, -9.0f}, {0.6, -0.8, 0}},
        TexelCase{"two_channel_z_rebuilt_inside", kTwo, {0.65f, 0.7f, -9.0f}, {0.3, 0.4, std::sqrt(0.75)}},
        TexelCase{"two_channel_directx", kTwoDx, {0.65f, 0.3f, -9.0f}, {0.3, 0.4, std::sqrt(0.75)}},
        TexelCase{"two_channel_outside_the_disc", kTwo, {1.0f, 1.0f, -9.0f}, {kR, kR, 0}}),
    [](const ::testing::TestParamInfo<TexelCase>& info) { return std::string(info.param.name); });

// Green up and green down store the same vector with G mirrored, so a map
// converts from one to the other by G → 1 − G.
TEST(NormalEncoding, DirectXStoresGreenMirrored) {
  for (const V3& n : Directions(false)) {
    float gl[3], dx[3];
    EncodeNormal(n, kGl, gl);
    EncodeNormal(n, kDx, dx);
    EXPECT_EQ(gl[0], dx[0]);
    EXPECT_NEAR(gl[1], 1.0f - dx[1], 1e-7);
    EXPECT_EQ(gl[2], dx[2]);
  }
}

TEST(NormalEncoding, VectorWithoutLengthStoresFlat) {
  for (const V3& n : {V3{0, 0, 0}, V3{NAN, 0, 1}, V3{INFINITY, 0, 0}}) {
    float c[3];
    EncodeNormal(n, kGl, c);
    EXPECT_EQ(c[0], 0.5f);
    EXPECT_EQ(c[1], 0.5f);
    EXPECT_EQ(c[2], 1.0f);
  }
}

// A glTF normal texture's scale stretches x and y: 1 leaves the vector,
// 0 flattens it, a large one lays it towards the surface; the result is unit.
TEST(NormalEncoding, ScaleStretchesTheTangentPlanePart) {
  const double s = std::sqrt(1.0 / 3.0);
  struct Case {
    V3 n;
    double scale;
    V3 want;
  } cases[] = {
      {{s, s, s}, 1.0, {s, s, s}},
      {{s, s, s}, 0.0, {0, 0, 1}},
      {{s, s, s}, 2.0, {2 * s / 3, 2 * s / 3, s / 3}},  // (2, 2, 1) / 3 of (1, 1, 1)
      {{0.6, 0, 0.8}, -1.0, {-0.6, 0, 0.8}},
      {{1, 0, 0}, 0.0, {0, 0, 1}},  // nothing left: flat
  };
  for (const Case& c : cases) {
    V3 n = c.n;
    ScaleNormal(n, c.scale);
    const double len = std::sqrt(c.want[0] * c.want[0] + c.want[1] * c.want[1] + c.want[2] * c.want[2]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], c.want[k] / len, 1e-12) << c.scale << " " << k;
  }
}

// The scales reach the tiles of the materials they belong to: tile 1001 + s
// takes scale s, a missing tile nothing; a single image takes the first.
TEST(NormalEncoding, ScalesApplyPerMaterialTile) {
  const double s = std::sqrt(1.0 / 3.0);
  const auto fill = [&](Texture& t, std::size_t texels) {
    for (int c = 0; c < 3; ++c) t.InPlane(c).assign(texels, static_cast<float>(s));
  };
  const auto expectTexel = [&](Texture& t, std::size_t i, double scale) {
    V3 want{s, s, s};
    ScaleNormal(want, scale);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(t.InPlane(c)[i], want[static_cast<std::size_t>(c)], 1e-6) << i;
  };
  // Tiles 1001 (2 texels) and 1003 (1 texel); tile 1002 absent.
  Texture set;
  fill(set, 3);
  set.width = set.height = 1;
  set.tileNumbers = {1001, 1003};
  std::fill(std::begin(set.tileSlot), std::end(set.tileSlot), static_cast<std::int16_t>(-1));
  set.tileSlot[0] = 0;
  set.tileSlot[2] = 1;
  set.tileExtents = {{2, 1, 0}, {1, 1, 2}};
  ScaleNormalTiles(set, {0.0, 5.0, 2.0});
  expectTexel(set, 0, 0.0);
  expectTexel(set, 1, 0.0);
  expectTexel(set, 2, 2.0);
  Texture single;
  fill(single, 4);
  single.width = single.height = 2;
  ScaleNormalTiles(single, {0.5});
  for (std::size_t i = 0; i < 4; ++i) expectTexel(single, i, 0.5);
}

}  // namespace
}  // namespace texshift
