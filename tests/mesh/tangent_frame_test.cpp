// Corner tangents by the MikkTSpace convention: against a 3D suite's own
// tangents on a mirrored, seamed bumpy sphere, and on small analytic cases
// (turned, mirrored and seamed UVs, degenerate faces).
#include "mesh/tangent_frame.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ostream>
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

// A small mesh and what every corner's frame must be.
struct AnalyticCase {
  const char* name;
  std::vector<double> V;          // nV × 3
  std::vector<double> TC;         // nTC × 2
  std::vector<std::int32_t> F;    // nF × 3
  std::vector<std::int32_t> FTC;  // nF × 3
  std::vector<double> N;          // nN × 3
  std::vector<std::int32_t> FN;   // nF × 3
  // Per corner: the tangent (all zero: any unit vector perpendicular to the
  // corner normal) and the sign.
  std::vector<std::array<double, 4>> expected;
};
// ctest and failure messages name a case by its name, not its bytes.
void PrintTo(const AnalyticCase& k, std::ostream* os) { *os << k.name; }

const double kC = std::cos(22.5 * kDegree), kS = std::sin(22.5 * kDegree), kH = std::sqrt(0.5);
const std::vector<double> kSquare = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const std::vector<std::int32_t> kSquareFaces = {0, 1, 2, 0, 2, 3};
const std::vector<double> kUp = {0, 0, 1};
const std::vector<std::int32_t> kOneNormal(6, 0);
// Two unit squares side by side along x, sharing the edge x = 1.
const std::vector<double> kPair = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
const std::vector<std::int32_t> kPairFaces = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};

std::vector<std::array<double, 4>> Same(int corners, std::array<double, 4> frame) {
  return std::vector<std::array<double, 4>>(static_cast<std::size_t>(corners), frame);
}

std::vector<std::array<double, 4>> Join(std::vector<std::array<double, 4>> a, const std::vector<std::array<double, 4>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const AnalyticCase kAnalyticCases[] = {
    {"flat square, U along x", kSquare, {0, 0, 1, 0, 1, 1, 0, 1}, kSquareFaces, kSquareFaces, kUp, kOneNormal,
     Same(6, {1, 0, 0, 1})},
    {"UVs turned 90 degrees turn the tangent", kSquare, {0, 0, 0, -1, 1, -1, 1, 0}, kSquareFaces, kSquareFaces, kUp,
     kOneNormal, Same(6, {0, 1, 0, 1})},
    {"mirrored island: U against x, sign -1", kSquare, {0, 0, -1, 0, -1, 1, 0, 1}, kSquareFaces, kSquareFaces, kUp,
     kOneNormal, Same(6, {-1, 0, 0, -1})},
    {"tangent projected into a tilted normal's plane", kSquare, {0, 0, 1, 0, 1, 1, 0, 1}, kSquareFaces, kSquareFaces,
     {0.6, 0, 0.8}, kOneNormal, Same(6, {0.8, 0, -0.6, 1})},
    // Left square U along x; right square its own UVs, turned: the shared
    // vertices 1 and 4 have one tangent on each side of the seam.
    {"seam: each side keeps its own tangent", kPair, {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, -1, 1, -1, 1, 0}, kPairFaces,
     {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}, kUp, std::vector<std::int32_t>(12, 0),
     Join(Same(6, {1, 0, 0, 1}), Same(6, {0, 1, 0, 1}))},
    // U = 1 - |x - 1|: one UV per vertex, so vertices 1 and 4 are the same
    // vertex on both sides, but the right square is mirrored.
    {"mirror line: shared UVs, split by orientation", kPair, {0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1}, kPairFaces,
     kPairFaces, kUp, std::vector<std::int32_t>(12, 0), Join(Same(6, {1, 0, 0, 1}), Same(6, {-1, 0, 0, -1}))},
    // The right square folded up 45 degrees; U along x on both. The normals
    // of the fold's vertices bisect the two sides, whose tangents, weighted
    // by equal angles (90 degrees on each side), average to the bisector.
    {"fold: tangents averaged across a shared edge", {0, 0, 0, 1, 0, 0, 2, 0, 1, 0, 1, 0, 1, 1, 0, 2, 1, 1},
     {0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1}, kPairFaces, kPairFaces, {0, 0, 1, -kS, 0, kC, -kH, 0, kH},
     {0, 1, 1, 0, 1, 0, 1, 2, 2, 1, 2, 1},
     {{1, 0, 0, 1}, {kC, 0, kS, 1}, {kC, 0, kS, 1}, {1, 0, 0, 1}, {kC, 0, kS, 1}, {1, 0, 0, 1},
      {kC, 0, kS, 1}, {kH, 0, kH, 1}, {kH, 0, kH, 1}, {kC, 0, kS, 1}, {kH, 0, kH, 1}, {kC, 0, kS, 1}}},
    // Vertex 3 takes vertex 2's UV: the second triangle has no UV area. It
    // joins the first one's groups at vertices 0 and 2 and takes its sign;
    // its lone corner at vertex 3 has no tangent to take.
    {"UVs without area join the neighbour's group", kSquare, {0, 0, 1, 0, 1, 1, 1, 1}, kSquareFaces, kSquareFaces, kUp,
     kOneNormal, Join(Same(5, {1, 0, 0, 1}), Same(1, {0, 0, 0, 1}))},
    {"UVs without area take a mirrored neighbour's sign", kSquare, {0, 0, -1, 0, -1, 1, -1, 1}, kSquareFaces,
     kSquareFaces, kUp, kOneNormal, Join(Same(5, {-1, 0, 0, -1}), Same(1, {0, 0, 0, -1}))},
    // A third triangle with vertex 2 twice has no shape: its corners take
    // the frames of vertices 1 and 2.
    {"triangle without shape takes its vertices' frames", kSquare, {0, 0, -1, 0, -1, 1, 0, 1},
     {0, 1, 2, 0, 2, 3, 1, 2, 2}, {0, 1, 2, 0, 2, 3, 1, 2, 2}, kUp, std::vector<std::int32_t>(9, 0),
     Same(9, {-1, 0, 0, -1})},
    // No UVs and no normals: the face's own normal, and any tangent.
    {"missing UVs and normals", {0, 0, 0, 1, 0, 1, 0, 1, 0}, {}, {0, 1, 2}, {-1, -1, -1}, {}, {-1, -1, -1},
     Same(3, {0, 0, 0, 1})},
    {"positions not finite", {0, 0, 0, NAN, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}, {0, 1, 2}, {0, 1, 2}, {}, {-1, -1, -1},
     Same(3, {0, 0, 0, 1})},
};

class TangentFrameAnalytic : public ::testing::TestWithParam<AnalyticCase> {};

TEST_P(TangentFrameAnalytic, GivesTheExpectedCornerFrames) {
  const AnalyticCase& k = GetParam();
  FrameMeshView view;
  view.mesh.nV = static_cast<std::int32_t>(k.V.size() / 3);
  view.mesh.nTC = static_cast<std::int32_t>(k.TC.size() / 2);
  view.mesh.nF = static_cast<std::int32_t>(k.F.size() / 3);
  view.mesh.flatV = k.V.data();
  view.mesh.flatTC = k.TC.data();
  view.mesh.flatF = k.F.data();
  view.mesh.flatFTC = k.FTC.data();
  view.nN = static_cast<std::int32_t>(k.N.size() / 3);
  view.flatN = k.N.data();
  view.flatFN = k.FN.data();
  const CornerFrames frames = ComputeCornerFrames(view);
  ASSERT_EQ(frames.tangents.size(), 4 * k.expected.size());
  for (std::size_t c = 0; c < k.expected.size(); ++c) {
    SCOPED_TRACE("corner " + std::to_string(c));
    const Vec3 t = Load3(&frames.tangents[4 * c]);
    const Vec3 n = Load3(&frames.normals[3 * c]);
    const Vec3 want{k.expected[c][0], k.expected[c][1], k.expected[c][2]};
    EXPECT_EQ(frames.tangents[4 * c + 3], k.expected[c][3]);
    EXPECT_NEAR(Length(n), 1.0, 1e-12);
    if (Length(want) > 0.0) {
      for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(t[i], want[i], 1e-12);
    } else {
      EXPECT_NEAR(Length(t), 1.0, 1e-12);
      EXPECT_NEAR(Dot(t, n), 0.0, 1e-12);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TangentFrameAnalytic, ::testing::ValuesIn(kAnalyticCases),
                         [](const ::testing::TestParamInfo<AnalyticCase>& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
}  // namespace texshift
