#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "search/closest_point.hpp"
#include "search/reference_distance.hpp"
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

// The plain distance query (the reference of both methods' searches) over a
// batch of points.
TEST(ReferenceDistance, PlainBatchQuery) {
  const Mesh mesh = SmallMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  ClosestPointTree tree;
  BuildClosestPointTree(mesh, 1, tree);
  const std::vector<double> P = {0.25, 0.25, 2.0, -1.0, 0.0, 0.0};
  std::vector<double> sqrD, C;
  std::vector<std::int32_t> I;
  point_mesh_squared_distance(tree, P, sqrD, I, C);
  EXPECT_EQ(sqrD[0], 4.0);
  EXPECT_EQ(sqrD[1], 1.0);
  EXPECT_EQ(I[1], 0);
  EXPECT_EQ(C[0], 0.25);
  EXPECT_EQ(C[2], 0.0);
}

// Whether face f of `mesh` has, bit for bit, the corners of a lower face in
// the same order: such a face can never be the one reported.
bool RepeatsALowerFace(const Mesh& mesh, int f) {
  for (int g = 0; g < f; ++g) {
    bool same = true;
    for (int c = 0; c < 3 && same; ++c) {
      same = std::memcmp(FaceCorner(mesh, f, c), FaceCorner(mesh, g, c), 3 * sizeof(double)) == 0;
    }
    if (same) return true;
  }
  return false;
}

// Faces with the same corners collapse to one primitive of the tree, and the
// answers stay bit for bit those of the tree with every face, and of testing
// every face: the lowest index among the closest, corners in any order.
TEST(ClosestPoint, FacesWithTheSameCornersShareOnePrimitive) {
  // One triangle in all six corner orders, 40 times each, shuffled.
  example::ExampleMesh orders;
  const double corner[3][3] = {{0.0, 0.0, 0.0}, {1.0, 0.1, 0.2}, {0.3, 1.0, -0.1}};
  const int perm[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
  std::mt19937 shuffle(7);
  std::vector<int> which;
  for (int i = 0; i < 240; ++i) which.push_back(i % 6);
  std::shuffle(which.begin(), which.end(), shuffle);
  for (int i = 0; i < 240; ++i) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) orders.V.push_back(corner[perm[which[i]][c]][k]);
      orders.TC.insert(orders.TC.end(), {0.001 * i, 0.5});
      orders.F.push_back(3 * i + c);
      orders.FTC.push_back(3 * i + c);
    }
  }
  // A torus three times over, the middle copy with its corners turned.
  example::ExampleMesh torus = example::Repeat(example::MakeTorus(16, 8, example::Layout::Grid, false), 3);
  const std::size_t third = torus.F.size() / 3;
  for (std::size_t f = third / 3; f < 2 * third / 3; ++f) {
    std::rotate(torus.F.begin() + 3 * f, torus.F.begin() + 3 * f + 1, torus.F.begin() + 3 * f + 3);
  }
  struct Case {
    const char* name;
    example::ExampleMesh mesh;
    std::size_t primitives;
  };
  const Case cases[] = {
      {"stack of one triangle", example::MakeStack(3000, 0.0), 1},
      {"one triangle in every corner order", orders, 1},
      {"torus three times", torus, third / 3},
      {"distinct faces", example::MakeStack(50, 1e-3), 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh mesh = testing::MeshFromExample(c.mesh);
    ClosestPointTree collapsed, every;
    BuildClosestPointTree(mesh, 2, collapsed);
    BuildClosestPointTree(mesh, 2, every, SameCorners::Keep);
    EXPECT_EQ(TreePrimitives(collapsed), c.primitives);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> near(-1.8, 1.8), far(-40.0, 40.0);
    std::vector<std::int32_t> got, all;
    for (int i = 0; i < 200; ++i) {
      double p[3];
      for (double& x : p) x = i % 3 == 2 ? far(rng) : near(rng);
      if (i % 3 == 1) p[2] = 0.0;  // in the plane of the stacks
      const ClosestPoint a = QueryClosestPoint(collapsed, p, INFINITY);
      const ClosestPoint b = QueryClosestPoint(every, p, INFINITY);
      const ClosestPoint r = ClosestPointBruteForce(mesh.flatV.data(), mesh.flatF.data(), mesh.nF, p);
      for (const ClosestPoint* x : {&a, &b}) {
        ASSERT_EQ(x->face, r.face) << "point " << i;
        ASSERT_EQ(std::memcmp(&x->sqrD, &r.sqrD, sizeof r.sqrD), 0) << "point " << i;
        ASSERT_EQ(std::memcmp(x->point, r.point, sizeof r.point), 0) << "point " << i;
      }
      // The range query reports every face that can be reported, and only those.
      const double radius = std::sqrt(r.sqrD) * 1.5 + 0.01;
      const bool fits = CollectFacesWithin(collapsed, p, radius, 5000, got);
      ASSERT_TRUE(CollectFacesWithin(every, p, radius, 1000000, all));
      all.erase(std::remove_if(all.begin(), all.end(), [&](int f) { return RepeatsALowerFace(mesh, f); }),
                all.end());
      ASSERT_TRUE(fits);
      ASSERT_EQ(got, all) << "point " << i;
    }
  }
}

}  // namespace
}  // namespace texshift
