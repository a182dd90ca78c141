#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "example/example.hpp"
#include "transfer/closest_point.hpp"
#include "transfer/same_face_index.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

Mesh SmallMesh(std::vector<double> V, std::vector<int> F) {
  Mesh m;
  m.nV = static_cast<int>(V.size() / 3);
  m.nF = static_cast<int>(F.size() / 3);
  m.flatV = std::move(V);
  m.flatF = std::move(F);
  m.flatFTC = m.flatF;
  m.nTC = m.nV;
  m.flatTC.assign(2 * m.nV, 0.0);
  return m;
}

TEST(ClosestPoint, TreeMatchesBruteForceNearOnAndFarFromABumpySurface) {
  const Mesh mesh = testing::MeshFromExample(example::MakeTorus(40, 20, example::Layout::Grid, false));
  ClosestPointTree tree;
  BuildClosestPointTree(mesh, 2, tree);
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> box(-1.6, 1.6), offset(-0.02, 0.02), far(-50, 50);
  std::uniform_int_distribution<int> vertex(0, mesh.nV - 1);
  for (int i = 0; i < 600; ++i) {
    double p[3];
    const int kind = i % 4;
    if (kind == 0) {  // exactly on a vertex
      const int v = vertex(rng);
      for (int k = 0; k < 3; ++k) p[k] = mesh.flatV[3 * v + k];
    } else if (kind == 1) {  // just off the surface
      const int v = vertex(rng);
      for (int k = 0; k < 3; ++k) p[k] = mesh.flatV[3 * v + k] + offset(rng);
    } else if (kind == 2) {  // anywhere in the bounding box, inside the tube included
      for (double& c : p) c = box(rng);
    } else {  // far away
      for (double& c : p) c = far(rng);
    }
    const ClosestPoint fast = QueryClosestPoint(tree, p, INFINITY);
    const ClosestPoint slow = ClosestPointBruteForce(mesh.flatV.data(), mesh.flatF.data(), mesh.nF, p);
    ASSERT_EQ(fast.sqrD, slow.sqrD) << "point " << i;
    ASSERT_EQ(fast.face, slow.face) << "point " << i;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(fast.point[k], slow.point[k]);
    // A valid upper bound never changes the answer.
    const ClosestPoint bounded = QueryClosestPoint(tree, p, std::sqrt(slow.sqrD));
    ASSERT_EQ(bounded.face, slow.face) << "point " << i;
  }
}

TEST(ClosestPoint, DegenerateFacesBehaveAsSegmentsAndPoints) {
  // Face 0: three equal corners; face 1: collinear corners; face 2 far away.
  const Mesh mesh = SmallMesh({0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                               2, 0, 0, 3, 0, 0, 4, 0, 0,  //
                               100, 100, 100, 101, 100, 100, 100, 101, 100},
                              {0, 1, 2, 3, 4, 5, 6, 7, 8});
  ClosestPointTree tree;
  BuildClosestPointTree(mesh, 1, tree);
  struct Case {
    double p[3];
    int face;
    double sqrD;
    double point[3];
  };
  const Case cases[] = {
      {{0, 1, 0}, 0, 1.0, {0, 0, 0}},
      {{3.5, 2, 0}, 1, 4.0, {3.5, 0, 0}},
      {{6, 0, 0}, 1, 4.0, {4, 0, 0}},
      {{1, 0, 0}, 0, 1.0, {0, 0, 0}},  // tie between the point and the segment: lowest index
  };
  for (const Case& c : cases) {
    const ClosestPoint r = QueryClosestPoint(tree, c.p, INFINITY);
    EXPECT_EQ(r.face, c.face);
    EXPECT_DOUBLE_EQ(r.sqrD, c.sqrD);
    for (int k = 0; k < 3; ++k) {
      EXPECT_FALSE(std::isnan(r.point[k]));
      EXPECT_DOUBLE_EQ(r.point[k], c.point[k]);
    }
  }
}

TEST(ClosestPoint, TiesGoToTheLowestFaceIndex) {
  // The same triangle four times, listed in an order that makes the tree
  // visit them in no particular order; a shared-edge tie as well.
  const Mesh mesh = SmallMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0},
                              {1, 2, 3, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2});
  ClosestPointTree tree;
  BuildClosestPointTree(mesh, 1, tree);
  const double above[3] = {0.2, 0.2, 1.0};
  EXPECT_EQ(QueryClosestPoint(tree, above, INFINITY).face, 1);
  const double onEdge[3] = {0.5, 0.5, 0.0};  // on the diagonal shared by all faces
  EXPECT_EQ(QueryClosestPoint(tree, onEdge, INFINITY).face, 0);
  const double beyond[3] = {1.5, 1.5, 0.0};  // only face 0 reaches corner (1, 1)
  EXPECT_EQ(QueryClosestPoint(tree, beyond, INFINITY).face, 0);
}

TEST(ClosestPoint, HugeCoordinatesStillFindTheExactFace) {
  const Mesh mesh = SmallMesh({1e30, 0, 0, 2e30, 0, 0, 1e30, 1e30, 0, -5e29, -5e29, 1e29,
                               -4e29, -5e29, 1e29, -5e29, -4e29, 1e29},
                              {0, 1, 2, 3, 4, 5});
  ClosestPointTree tree;
  BuildClosestPointTree(mesh, 1, tree);
  const double p[3] = {1.2e30, 1e29, 3e29};
  const ClosestPoint r = QueryClosestPoint(tree, p, INFINITY);
  const ClosestPoint s = ClosestPointBruteForce(mesh.flatV.data(), mesh.flatF.data(), mesh.nF, p);
  EXPECT_EQ(r.face, 0);
  EXPECT_EQ(r.face, s.face);
  EXPECT_EQ(r.sqrD, s.sqrD);
}

TEST(ClosestPoint, EigenShapedBatchQuery) {
  const Mesh mesh = SmallMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  ClosestPointTree tree;
  BuildClosestPointTree(mesh, 1, tree);
  Eigen::MatrixXd P(2, 3);
  P << 0.25, 0.25, 2.0, -1.0, 0.0, 0.0;
  Eigen::VectorXd sqrD;
  Eigen::VectorXi I;
  Eigen::MatrixXd C;
  point_mesh_squared_distance(tree, P, sqrD, I, C);
  EXPECT_EQ(sqrD(0), 4.0);
  EXPECT_EQ(sqrD(1), 1.0);
  EXPECT_EQ(I(1), 0);
  EXPECT_EQ(C(0, 0), 0.25);
  EXPECT_EQ(C(0, 2), 0.0);
}

// The corner index finds a face's twin whatever the order of the corners,
// only for bit-identical corners, and the lowest index among duplicates.
TEST(SameFaceIndex, FindsFacesByTheirCornersInAnyOrder) {
  example::ExampleMesh e = example::MakeTorus(12, 6, example::Layout::Grid, false);
  // Face 3 appears again at the end, as a duplicate with its corners turned.
  const int dup = static_cast<int>(e.F.size() / 3);
  e.F.insert(e.F.end(), {e.F[3 * 3 + 1], e.F[3 * 3 + 2], e.F[3 * 3]});
  e.FTC.insert(e.FTC.end(), {e.FTC[3 * 3 + 1], e.FTC[3 * 3 + 2], e.FTC[3 * 3]});
  const Mesh mesh = testing::MeshFromExample(e);
  SameFaceIndex index;
  BuildSameFaceIndex(mesh, index);
  auto corner = [&](int f, int c) { return &mesh.flatV[3 * static_cast<std::size_t>(mesh.flatF[3 * f + c])]; };
  for (int f = 0; f < dup; ++f) {
    const double* forward[3] = {corner(f, 0), corner(f, 1), corner(f, 2)};
    const double* turned[3] = {corner(f, 2), corner(f, 0), corner(f, 1)};
    const double* mirrored[3] = {corner(f, 1), corner(f, 0), corner(f, 2)};
    ASSERT_EQ(FindSameFace(index, mesh, forward), f);
    ASSERT_EQ(FindSameFace(index, mesh, turned), f);
    ASSERT_EQ(FindSameFace(index, mesh, mirrored), f);
  }
  const double* twin[3] = {corner(dup, 0), corner(dup, 1), corner(dup, 2)};
  EXPECT_EQ(FindSameFace(index, mesh, twin), 3);

  // One coordinate off by one unit in the last place, or -0.0 for 0.0: no twin.
  double moved[3] = {corner(5, 0)[0], corner(5, 0)[1], corner(5, 0)[2]};
  moved[0] = std::nextafter(moved[0], 10.0);
  const double* near[3] = {moved, corner(5, 1), corner(5, 2)};
  EXPECT_EQ(FindSameFace(index, mesh, near), -1);
  const double zero[3] = {0.0, 0.0, 0.0}, negativeZero[3] = {-0.0, 0.0, 0.0};
  const double a[3] = {1.0, 0.0, 0.0}, b[3] = {0.0, 1.0, 0.0};
  Mesh flat = testing::MeshFromExample(example::ExampleMesh{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {0, 0, 1, 0, 0, 1}, {0, 1, 2}});
  SameFaceIndex flatIndex;
  BuildSameFaceIndex(flat, flatIndex);
  const double* same[3] = {zero, a, b};
  const double* signedZero[3] = {negativeZero, a, b};
  EXPECT_EQ(FindSameFace(flatIndex, flat, same), 0);
  EXPECT_EQ(FindSameFace(flatIndex, flat, signedZero), -1);
}

}  // namespace
}  // namespace texshift
