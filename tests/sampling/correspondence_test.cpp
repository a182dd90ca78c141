/*
 * Samples one point per target face, finds the closest point on the source surface and checks the
 * UV pairs that result. The first test walks that path by hand, calling the sampler and the tree
 * query directly. The others go through BuildCorrespondences, which fills a target list and a
 * source list per batch, entry j of both belonging to target face j.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "sampling/reference_correspondence.hpp"
#include "search/closest_point.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

TEST(Correspondence, IdenticalGeometryMatchesEverySampleToItself) {
  const Mesh source = testing::MeshFromExample(example::MakeTorus(60, 30, example::Layout::Grid, false));
  const Mesh target = testing::MeshFromExample(example::MakeTorus(60, 30, example::Layout::Charts, false));
  ClosestPointTree tree;
  BuildClosestPointTree(source, 2, tree);
  const double size = 2.8;  // the torus spans about 2.8 units
  for (std::uint32_t seed : {1u, 99u}) {
    std::vector<double> points;
    UVList uvs;
    SampleTargetSurface(target, seed, points, uvs);
    for (int j = 0; j < target.nF; ++j) {
      const double* p = &points[3 * j];
      const ClosestPoint c = QueryClosestPoint(tree, p, INFINITY);
      // The sampling weights are single precision and need not sum to exactly
      // 1, so a sample sits off its face by up to a few float roundings of its
      // coordinates; its closest point is its projection onto that face.
      ASSERT_LE(std::sqrt(c.sqrD), 1e-7 * size) << j;
      // Sample j lies on target face j. The two tori differ only in their layout argument, so
      // source face j is expected to have the same corners.
      const int* f = &source.flatF[3 * j];
      double own[3];
      const double d = ClosestPointOnTriangle(p, &source.flatV[3 * f[0]], &source.flatV[3 * f[1]],
                                              &source.flatV[3 * f[2]], own);
      // The distance is compared exactly but the face index is not: a sample on a shared edge is
      // equally near two faces, and the query then reports the lower index, which need not be j.
      ASSERT_EQ(c.sqrD, d) << j;
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(c.point[k], own[k], 1e-12 * size) << j;
    }
  }
}

TEST(Correspondence, EveryBatchHasOneSamplePerTargetFaceAndSeedsDecide) {
  const Mesh source = testing::MeshFromExample(example::MakeTorus(20, 10, example::Layout::Grid, false));
  const Mesh target = testing::MeshFromExample(example::MakeTorus(16, 9, example::Layout::Charts, true));
  BatchSeeds seeds;
  for (int b = 0; b < kBatchCount; ++b) seeds[b] = 1000u + b;
  UVBatches t1, s1, t2, s2;
  BuildCorrespondences(source, target, seeds, t1, s1);
  BuildCorrespondences(source, target, seeds, t2, s2);
  for (int b = 0; b < kBatchCount; ++b) {
    ASSERT_EQ(t1[b].size(), static_cast<size_t>(target.nF));
    ASSERT_EQ(s1[b].size(), static_cast<size_t>(target.nF));
    for (int j = 0; j < target.nF; ++j) {
      ASSERT_EQ(t1[b][j].u, t2[b][j].u);
      ASSERT_EQ(s1[b][j].u, s2[b][j].u);
      ASSERT_EQ(s1[b][j].v, s2[b][j].v);
    }
  }
  std::vector<double> points;
  UVList uvs;
  // Batch 77 sampled alone with its own seed must repeat what the full build stored, so its
  // samples cannot depend on the batches before it.
  SampleTargetSurface(target, seeds[77], points, uvs);
  EXPECT_EQ(uvs[5].u, t1[77][5].u);
  EXPECT_EQ(uvs[5].v, t1[77][5].v);
}

TEST(Correspondence, TargetWithoutFacesGivesEmptyBatches) {
  const Mesh source = testing::MeshFromExample(example::MakeTorus(4, 3, example::Layout::Grid, false));
  Mesh target;
  UVBatches t, s;
  BuildCorrespondences(source, target, BatchSeeds{}, t, s);
  for (int b = 0; b < kBatchCount; ++b) {
    EXPECT_TRUE(t[b].empty());
    EXPECT_TRUE(s[b].empty());
  }
}

}  // namespace
}  // namespace texshift
