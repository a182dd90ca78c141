/*
 * Checks the chain that turns a seed into sample points and UVs on a mesh. Engine outputs become
 * single precision numbers from 0 to 1, two of these place a point on a face, and the point's
 * barycentric weights then blend the face's UV corners. The block engine is held to std::mt19937
 * output for output, because the sampling test replays the draws with the standard engine and
 * compares results exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "barycentric_coords.hpp"
#include "sampling/mersenne_twister.hpp"
#include "sampling/reference_correspondence.hpp"
#include "sampling/target_sampling.hpp"
#include "search/uv_frame.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

TEST(Draw, EngineOutputsMapToSinglePrecisionUnits) {
  struct Case {
    std::uint32_t bits;
    float expected;
  };
  // An output is rounded to float and divided by 2^32. Just below 2^32 floats are 256 apart, so
  // 2^32 - 128 is a tie that goes to 2^32 and 1.0 is a possible draw.
  const Case cases[] = {
      {0u, 0.0f},
      {1u, 0x1p-32f},
      {0x80000000u, 0.5f},
      {0xFFFFFF7Fu, 0x1.fffffep-1f},  // 2^32 - 129: the largest output below 1.0
      {0xFFFFFF80u, 1.0f},            // 2^32 - 128 rounds up to 2^32
      {0xFFFFFFFFu, 1.0f},
      {3499211612u, static_cast<float>(3499211612u) / 4294967296.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(UnitFromBits(c.bits), c.expected) << c.bits;

  // The draws follow the standard engine's sequence, one output per draw.
  std::mt19937 engine;  // default seed 5489
  const std::uint32_t known[] = {3499211612u, 581869302u, 3890346734u, 3586334585u};
  for (std::uint32_t k : known) EXPECT_EQ(DrawUnit(engine), UnitFromBits(k));
}

// The block-at-a-time engine must hand out exactly std::mt19937's outputs,
// whatever the sizes of the blocks asked for (within one refresh of the
// state, across one, or many at once).
TEST(Draw, BlockEngineEqualsTheStandardMersenneTwister) {
  MersenneTwister known;
  SeedMersenneTwister(known, 5489u);
  std::vector<std::uint32_t> first(10000);
  DrawMersenneTwister(known, first.data(), first.size());
  EXPECT_EQ(first.back(), 4123659995u);  // the standard's check value

  // The state holds 624 words, so these sizes stop just before, on and just after a refresh. The
  // engine is not reseeded between rounds: one round draws 8125 outputs, 13 more than 13 full
  // states, so the next round meets the boundaries at other offsets.
  const std::size_t blocks[] = {1, 623, 624, 625, 2, 1247, 5000, 3};
  for (const std::uint32_t seed : {0u, 1u, 5489u, 0x9e3779b9u, 0xffffffffu}) {
    std::mt19937 reference(seed);
    MersenneTwister engine;
    SeedMersenneTwister(engine, seed);
    std::vector<std::uint32_t> out;
    for (int round = 0; round < 3; ++round) {
      for (const std::size_t n : blocks) {
        out.assign(n, 0u);
        DrawMersenneTwister(engine, out.data(), n);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], reference()) << seed << " " << n << " " << i;
      }
    }
  }
}

TEST(Sampling, DrawExtremesLandOnCornersAndEdges) {
  const double T0[3] = {1, 2, 3}, T1[3] = {4, -1, 0.5}, T2[3] = {-2, 0, 7};
  double X[3];
  // With r1 = 0 the point is T0 whatever r2 is; with r1 = 1 it lies on the opposite edge, where r2
  // runs from T1 at 0 to T2 at 1.
  SamplePointOnFace(T0, T1, T2, 0.0f, 0.37f, X);
  EXPECT_EQ(X[0], T0[0]);
  EXPECT_EQ(X[1], T0[1]);
  EXPECT_EQ(X[2], T0[2]);
  SamplePointOnFace(T0, T1, T2, 1.0f, 0.0f, X);
  EXPECT_EQ(X[0], T1[0]);
  SamplePointOnFace(T0, T1, T2, 1.0f, 1.0f, X);
  EXPECT_EQ(X[2], T2[2]);
  // r1 = 1: on edge T1-T2, so weight of T0 is zero.
  SamplePointOnFace(T0, T1, T2, 1.0f, 0.25f, X);
  const auto w = testing::BarycentricCoords(T0, T1, T2, X);
  EXPECT_NEAR(w[0], 0.0f, 1e-6f);
  EXPECT_NEAR(w[1], 0.75f, 1e-6f);
}

TEST(Sampling, FaceJTakesOutputs2jAnd2jPlus1AndUVFromThePoint) {
  const Mesh mesh = testing::MeshFromExample(example::MakeTorus(6, 3, example::Layout::Grid, false));
  std::vector<double> points;
  UVList uvs;
  SampleTargetSurface(mesh, 12345u, points, uvs);
  ASSERT_EQ(points.size(), 3u * mesh.nF);
  ASSERT_EQ(uvs.size(), static_cast<size_t>(mesh.nF));

  std::mt19937 engine(12345u);
  for (int j = 0; j < mesh.nF; ++j) {
    // Declarators are evaluated left to right, so r1 takes output 2j and r2 output 2j + 1. Two
    // draws written as arguments of one call would have no fixed order.
    const float r1 = DrawUnit(engine), r2 = DrawUnit(engine);
    const double* T[3];
    const double* UV[3];
    for (int c = 0; c < 3; ++c) {
      T[c] = &mesh.flatV[3 * mesh.flatF[3 * j + c]];
      UV[c] = &mesh.flatTC[2 * mesh.flatFTC[3 * j + c]];
    }
    double X[3];
    SamplePointOnFace(T[0], T[1], T[2], r1, r2, X);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(points[3 * j + k], X[k]) << j;
    // The weights are recovered from the finished point, not taken from the draws, so the UV
    // carries their float rounding. The sums below keep a fixed grouping in double, since the
    // comparison is exact.
    const auto w = testing::BarycentricCoords(T[0], T[1], T[2], X);
    const double u = (double(w[0]) * UV[0][0] + double(w[1]) * UV[1][0]) + double(w[2]) * UV[2][0];
    const double v = (double(w[0]) * UV[0][1] + double(w[1]) * UV[1][1]) + double(w[2]) * UV[2][1];
    ASSERT_EQ(uvs[j].u, u) << j;
    ASSERT_EQ(uvs[j].v, v) << j;
  }
}

TEST(Barycentric, ExactOnSimpleTriangleAndNonFiniteWhenDegenerate) {
  const double T0[3] = {0, 0, 0}, T1[3] = {2, 0, 0}, T2[3] = {0, 4, 0};
  const double X[3] = {0.5, 1.0, 3.0};  // projects to weights (0.5, 0.25, 0.25)
  const auto w = testing::BarycentricCoords(T0, T1, T2, X);
  EXPECT_EQ(w[0], 0.5f);
  EXPECT_EQ(w[1], 0.25f);
  EXPECT_EQ(w[2], 0.25f);
  const double P[3] = {1, 1, 1};
  const auto d = testing::BarycentricCoords(P, P, P, P);
  EXPECT_FALSE(std::isfinite(d[1]));
  // The edges from P are (1, 1, 1) and (2, 2, 2). Their Gram determinant, 3 * 12 - 6 * 6, is
  // exactly 0, so collinear corners fail just as coincident ones do.
  const double L1[3] = {2, 2, 2}, L2[3] = {3, 3, 3};
  EXPECT_FALSE(std::isfinite(testing::BarycentricCoords(P, L1, L2, L1)[2]));
}

TEST(Sampling, ZeroAreaFaceGivesFinitePointAndNonFiniteUV) {
  Mesh m;
  m.nV = 3;
  m.nTC = 3;
  m.nF = 1;
  m.flatV = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  m.flatTC = {0, 0, 1, 0, 0, 1};
  m.flatF = {0, 1, 2};
  m.flatFTC = {0, 1, 2};
  std::vector<double> points;
  UVList uvs;
  SampleTargetSurface(m, 7u, points, uvs);
  // The corner itself, up to the float weights' failure to sum to exactly 1.
  for (double c : points) EXPECT_NEAR(c, 1.0, 1e-6);
  // The point is a blend of corners and stays finite, while the UV needs weights that a face
  // without area does not have. Callers must therefore expect UVs that are not finite.
  EXPECT_FALSE(std::isfinite(uvs[0].u));
}

TEST(MersenneTwisterSkip, LandsWhereDrawingWould) {
  for (const std::size_t n : {0u, 1u, 623u, 624u, 625u, 5000u}) {
    MersenneTwister drawn, skipped;
    SeedMersenneTwister(drawn, 42);
    SeedMersenneTwister(skipped, 42);
    // The three spare elements keep the buffer from being empty when n is 0.
    std::vector<std::uint32_t> out(n + 3);
    DrawMersenneTwister(drawn, out.data(), n);
    SkipMersenneTwister(skipped, n);
    std::uint32_t a[3], b[3];
    // Three further outputs from each engine show whether both stand at the same place. After n =
    // 623 they also cross a refresh of the state.
    DrawMersenneTwister(drawn, a, 3);
    DrawMersenneTwister(skipped, b, 3);
    EXPECT_TRUE(std::equal(a, a + 3, b)) << n;
  }
}

}  // namespace
}  // namespace texshift
