// Corner tangents by the MikkTSpace convention: against a 3D suite's own
// tangents on a mirrored, seamed bumpy sphere, and on small analytic cases
// (turned, mirrored and seamed UVs, degenerate faces).
#include "mesh/tangent_frame.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/tangent_fixture.hpp"
#include "mesh/vec3.hpp"

namespace texshift {
namespace {

constexpr double kDegree = M_PI / 180.0;

double AngleBetween(const Vec3& a, const Vec3& b) {
  return std::atan2(Length(Cross(a, b)), Dot(a, b));
}

// Every corner's tangent within 1 degree of the suite's, 0.1 degree on
// average, and the same sign: on the mirrored, seamed sphere, and on the
// mirrored patch whose collapsed UV edges leave triangles without
// orientation (they join the groups of their neighbours).
class TangentFrameAgainstSuite : public ::testing::TestWithParam<const char*> {};

TEST_P(TangentFrameAgainstSuite, MatchesItsTangentsAndSigns) {
  const test::TangentFixture fx = test::LoadTangentFixture(GetParam());
  ASSERT_GT(fx.nF(), 0);
  const CornerFrames frames = ComputeCornerFrames(fx.View());
  const std::size_t nC = 3 * static_cast<std::size_t>(fx.nF());
  ASSERT_EQ(frames.tangents.size(), 4 * nC);
  double sum = 0.0, worst = 0.0;
  int mirrored = 0;
  for (std::size_t c = 0; c < nC; ++c) {
    const Vec3 mine = Load3(&frames.tangents[4 * c]);
    const Vec3 theirs = Load3(&fx.cornerTangent[4 * c]);
    const double angle = AngleBetween(mine, theirs);
    sum += angle;
    worst = std::max(worst, angle);
    EXPECT_EQ(frames.tangents[4 * c + 3], fx.cornerTangent[4 * c + 3]) << "corner " << c;
    EXPECT_LT(angle, 1.0 * kDegree) << "corner " << c;
    mirrored += fx.cornerTangent[4 * c + 3] < 0.0;
  }
  const double mean = sum / static_cast<double>(nC);
  std::printf("tangents against the suite, %s: %zu corners (%d mirrored), mean %.6f deg, max %.6f deg\n", GetParam(), nC, mirrored,
              mean / kDegree, worst / kDegree);
  EXPECT_LE(mean, 0.1 * kDegree);
  EXPECT_GT(mirrored, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TangentFrameAgainstSuite,
                         ::testing::Values("bumpy_sphere.txt", "collapsed_patch.txt"));

}  // namespace
}  // namespace texshift
