// Smooth vertex normals: against a 3D suite's on its reference meshes, and
// the rules for split vertices and vertices without faces.
#include "mesh/vertex_normals.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/mesh.hpp"
#include "mesh/tangent_fixture.hpp"
#include "mesh/vec3.hpp"

namespace texshift {
namespace {

class VertexNormalsAgainstSuite : public ::testing::TestWithParam<const char*> {};

// The suite weights each face's normal by its angle at the vertex, too.
TEST_P(VertexNormalsAgainstSuite, MatchesItsSmoothNormals) {
  const test::TangentFixture fx = test::LoadTangentFixture(GetParam());
  ASSERT_GT(fx.nV(), 0);
  MeshView view = fx.View().mesh;
  const std::vector<double> normals = SmoothVertexNormals(view);
  ASSERT_EQ(normals.size(), fx.vertexNormals.size());
  double worst = 0.0;
  for (std::size_t v = 0; v < normals.size() / 3; ++v) {
    const Vec3 mine = Load3(&normals[3 * v]), theirs = Load3(&fx.vertexNormals[3 * v]);
    EXPECT_NEAR(Length(mine), 1.0, 1e-12);
    worst = std::max(worst, std::atan2(Length(Cross(mine, theirs)), Dot(mine, theirs)));
  }
  std::printf("vertex normals against the suite, %s: max %.6f deg\n", GetParam(), worst * 180.0 / M_PI);
  EXPECT_LT(worst, 1e-4 * M_PI / 180.0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VertexNormalsAgainstSuite,
                         ::testing::Values("bumpy_sphere.txt", "collapsed_patch.txt"));

// A roof of two squares meeting at 90 degrees along x = 1, the right one
// split into two triangles: angle weighting gives the ridge the bisector
// (each side's angles at a ridge vertex sum to 90 degrees), where area or
// count weighting would lean to the split side. The copy of vertex 1 at
// the same position (vertex 6, used by the right side) is the same
// position; vertex 7, used by no face, gets (0, 0, 1).
TEST(VertexNormals, AngleWeightedPerPositionAndUnusedVerticesUp) {
  Mesh mesh;
  mesh.flatV = {0, 0, 0, 1, 0, 1, 2, 0, 0, 0, 1, 0, 1, 1, 1, 2, 1, 0, 1, 0, 1, 5, 5, 5};
  mesh.flatF = {0, 1, 4, 0, 4, 3, 6, 2, 5, 6, 5, 4};
  mesh.nV = 8;
  mesh.nF = 4;
  FillSmoothNormals(mesh);
  ASSERT_EQ(mesh.nN, 8);
  EXPECT_EQ(mesh.flatFN, mesh.flatF);
  const double h = std::sqrt(0.5);
  const std::vector<double> want = {-h, 0, h, 0, 0, 1, h, 0, h, -h, 0, h, 0, 0, 1, h, 0, h, 0, 0, 1, 0, 0, 1};
  ASSERT_EQ(mesh.flatN.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(mesh.flatN[i], want[i], 1e-12) << i;
}

}  // namespace
}  // namespace texshift
