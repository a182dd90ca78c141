// The frame inside a face as renderers build it, moving normals between
// tangent and object space, and a constant field carried from one UV layout
// to another through the texel encodings.
#include "mesh/pixel_frame.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/tangent_fixture.hpp"
#include "texture/normal_encoding.hpp"

namespace texshift {
namespace {

double AngleDegrees(const Vec3& a, const Vec3& b) {
  return std::atan2(Length(Cross(a, b)), Dot(a, b)) * 180.0 / M_PI;
}

void ExpectNear(const Vec3& a, const Vec3& b, double tolerance) {
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "component " << i;
}

// One face whose corners have different normals and tangents (not
// perpendicular to each other's normals), sign -1.
CornerFrames OneFace() {
  CornerFrames frames;
  const double h = std::sqrt(0.5);
  frames.normals = {0, 0, 1, h, 0, h, 0, h, h};
  frames.tangents = {1, 0, 0, -1, h, 0, -h, -1, 1, 0, 0, -1};
  return frames;
}

TEST(PixelFrame, InterpolatesCornersUnnormalisedAndBuildsTheBitangent) {
  const CornerFrames frames = OneFace();
  const double h = std::sqrt(0.5);
  struct Case {
    double bary[3];
    Vec3 normal, tangent;
  };
  const Case cases[] = {
      {{1, 0, 0}, {0, 0, 1}, {1, 0, 0}},
      {{0, 1, 0}, {h, 0, h}, {h, 0, -h}},
      {{0.5, 0, 0.5}, {0, 0.5 * h, 0.5 + 0.5 * h}, {1, 0, 0}},  // shorter than 1: left so
      {{0.2, 0.3, 0.5}, {0.3 * h, 0.5 * h, 0.2 + 0.8 * h}, {0.2 + 0.3 * h + 0.5, 0, -0.3 * h}},
  };
  for (const Case& k : cases) {
    const TangentFrame f = PixelFrame(frames, 0, k.bary, FrameRule::Interpolated);
    ExpectNear(f.normal, k.normal, 1e-12);
    ExpectNear(f.tangent, k.tangent, 1e-12);
    ExpectNear(f.bitangent, Scale(Cross(k.normal, k.tangent), -1.0), 1e-12);

    const TangentFrame o = PixelFrame(frames, 0, k.bary, FrameRule::Orthonormal);
    EXPECT_NEAR(Length(o.normal), 1.0, 1e-12);
    EXPECT_NEAR(Length(o.tangent), 1.0, 1e-12);
    EXPECT_NEAR(Dot(o.normal, o.tangent), 0.0, 1e-12);
    ExpectNear(o.normal, NormalizedOrSame(k.normal), 1e-12);
    ExpectNear(o.bitangent, Scale(Cross(o.normal, o.tangent), -1.0), 1e-12);
    EXPECT_GT(Dot(o.tangent, k.tangent), 0.0);
  }
}

// Tangent to object space and back is the identity on directions, also for
// frames that are neither unit nor orthogonal; degenerate frames and
// vectors fall back to the normal.
TEST(PixelFrame, ObjectAndTangentSpaceAreInverse) {
  const TangentFrame skew{{0.9, 0.1, -0.3}, {-0.2, 0.7, 0.1}, {0.1, 0.2, 1.3}};
  for (const Vec3& v : {Vec3{0, 0, 1}, Vec3{0.3, -0.4, 0.866}, Vec3{-0.8, 0.6, 0}, Vec3{0.1, 0.2, -0.97}}) {
    const Vec3 unit = NormalizedOrSame(v);
    ExpectNear(ObjectToTangent(skew, TangentToObject(skew, v)), unit, 1e-12);
    ExpectNear(Reexpress(skew, skew, v), unit, 1e-12);
  }
  const TangentFrame flat{{1, 0, 0}, {0, 0, 0}, {0, 0, 2}};
  ExpectNear(ObjectToTangent(flat, {0.6, 0, 0.8}), {0, 0, 1}, 0.0);
  ExpectNear(ObjectToTangent(skew, {0, 0, 0}), {0, 0, 1}, 0.0);
  ExpectNear(TangentToObject(flat, {0, 1, 0}), {0, 0, 1}, 0.0);
}

// The bumpy sphere in a second layout: its northern half's UVs mirrored
// (U and V swapped), its southern half's turned 90 degrees, so that the two
// layouts' frames differ in direction and, on half the surface, in sign.
std::vector<double> SecondLayout(const test::TangentFixture& fx) {
  std::vector<double> uv(fx.cornerUV.size());
  for (std::int32_t f = 0; f < fx.nF(); ++f) {
    double z = 0.0;
    for (int c = 0; c < 3; ++c) z += fx.flatV[3 * static_cast<std::size_t>(fx.flatF[3 * f + c]) + 2];
    for (std::size_t c = 3 * static_cast<std::size_t>(f); c < 3 * static_cast<std::size_t>(f) + 3; ++c) {
      const double u = fx.cornerUV[2 * c], v = fx.cornerUV[2 * c + 1];
      uv[2 * c] = z > 0.0 ? v : -v;
      uv[2 * c + 1] = u;
    }
  }
  return uv;
}

struct CarryCase {
  const char* name;
  NormalEncoding from, to;
  FrameRule rule;
  double maxDegrees, meanDegrees;
};
// ctest and failure messages name a case by its name, not its bytes.
void PrintTo(const CarryCase& k, std::ostream* os) { *os << k.name; }

class CarryBetweenLayouts : public ::testing::TestWithParam<CarryCase> {};

// A constant object-space direction, stored in layout A's tangent space,
// read back, re-expressed in layout B's frame at the same point, stored and
// read back again, is the same direction within the two encodings' rounding.
TEST_P(CarryBetweenLayouts, KeepsAConstantObjectSpaceField) {
  const CarryCase& k = GetParam();
  test::TangentFixture a = test::LoadTangentFixture("bumpy_sphere.txt");
  ASSERT_GT(a.nF(), 0);
  test::TangentFixture b = a;
  b.cornerUV = SecondLayout(a);
  const CornerFrames framesA = ComputeCornerFrames(a.View());
  const CornerFrames framesB = ComputeCornerFrames(b.View());
  const Vec3 field = NormalizedOrSame({0.3, -0.5, 0.8});
  const double points[][3] = {{1 / 3.0, 1 / 3.0, 1 / 3.0}, {0.6, 0.2, 0.2}, {0.1, 0.1, 0.8}, {0.05, 0.9, 0.05}};
  double sum = 0.0, worst = 0.0;
  int count = 0, signsDiffer = 0;
  for (std::int32_t f = 0; f < a.nF(); ++f) {
    for (const auto& bary : points) {
      const TangentFrame fa = PixelFrame(framesA, f, bary, k.rule);
      const TangentFrame fb = PixelFrame(framesB, f, bary, k.rule);
      float texel[3];
      EncodeNormal(ObjectToTangent(fa, field), k.from, texel);
      const Vec3 inB = Reexpress(fa, fb, DecodeNormal(texel, k.from));
      EncodeNormal(inB, k.to, texel);
      const double angle = AngleDegrees(TangentToObject(fb, DecodeNormal(texel, k.to)), field);
      sum += angle;
      worst = std::max(worst, angle);
      ++count;
      signsDiffer += Dot(Cross(fa.tangent, fa.bitangent), Cross(fb.tangent, fb.bitangent)) < 0.0;
    }
  }
  std::printf("carried %d points (%d with opposite signs): mean %.4f deg, max %.4f deg\n", count, signsDiffer,
              sum / count, worst);
  EXPECT_GT(signsDiffer, count / 4);
  EXPECT_LE(worst, k.maxDegrees);
  EXPECT_LE(sum / count, k.meanDegrees);
}

constexpr NormalEncoding kFloat{SampleType::Float, NormalGreen::Up, false};
constexpr NormalEncoding kByte{SampleType::UInt8, NormalGreen::Up, false};
constexpr NormalEncoding kShort{SampleType::UInt16, NormalGreen::Up, false};
constexpr NormalEncoding kHalfDirectX{SampleType::Half, NormalGreen::Down, false};

INSTANTIATE_TEST_SUITE_P(
    Cases, CarryBetweenLayouts,
    ::testing::Values(CarryCase{"float", kFloat, kFloat, FrameRule::Interpolated, 1e-4, 1e-5},
                      CarryCase{"uint16_to_half_directx", kShort, kHalfDirectX, FrameRule::Interpolated, 0.2, 0.05},
                      CarryCase{"uint16_orthonormal", kShort, kShort, FrameRule::Orthonormal, 0.2, 0.05},
                      // Two roundings to 1/255 (each up to about 0.3 degrees).
                      CarryCase{"uint8", kByte, kByte, FrameRule::Interpolated, 1.0, 0.3}),
    [](const ::testing::TestParamInfo<CarryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace texshift
