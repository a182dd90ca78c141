#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "example/example.hpp"
#include "exact_compare.hpp"
#include "exactness_cases.hpp"
#include "mesh/mesh.hpp"
#include "sampling/reference_correspondence.hpp"
#include "search/closest_point.hpp"
#include "search/source_search.hpp"
#include "search/uv_frame.hpp"
#include "test_support.hpp"
#include "texel/texel_coverage.hpp"
#include "texel/texel_match.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

// Whether `uv` is the source UV of sample X on some face that is, within
// 1e-12 of the mesh size, as close to X as the closest face: at such ties
// either face is a right answer, and their UVs differ across a seam.
bool IsUVOfATiedFace(const Mesh& source, const double* X, const UVSample& uv, double size) {
  const ClosestPoint nearest =
      ClosestPointBruteForce(source.flatV.data(), source.flatF.data(), source.nF, X);
  const double best = std::sqrt(nearest.sqrD);
  for (std::int32_t f = 0; f < source.nF; ++f) {
    const int* c = &source.flatF[3 * static_cast<std::size_t>(f)];
    double p[3];
    const double d = std::sqrt(ClosestPointOnTriangle(X, &source.flatV[3 * c[0]],
                                                      &source.flatV[3 * c[1]],
                                                      &source.flatV[3 * c[2]], p));
    if (d - best > 1e-12 * size) continue;
    const UVSample there = UVAtPoint(source, f, p);
    if (std::fabs(there.u - uv.u) <= 1e-9 && std::fabs(there.v - uv.v) <= 1e-9) return true;
  }
  return false;
}

using testing::SameBits;

// Counts of the comparison of the fast route with the plain one.
struct Comparison {
  std::size_t differing = 0, ties = 0, inexact = 0, total = 0;
};

// Runs both routes with fixed seeds and compares every sample: target UVs bit
// for bit; source UVs within 1e-9, or else the UV of a face tied for closest.
Comparison CompareWithPlainQuery(const Mesh& source, const Mesh& target, const char* name) {
  double size = 0.0;
  for (double c : source.flatV) size = std::max(size, std::fabs(c));
  BatchSeeds seeds;
  for (int b = 0; b < kBatchCount; ++b) seeds[b] = 0x9e3779b9u * (b + 1);
  UVBatches fastT, fastS, plainT, plainS;
  BuildCorrespondences(source, target, seeds, fastT, fastS);
  BuildCorrespondencesPlain(source, target, seeds, plainT, plainS);

  Comparison r;
  std::vector<double> points;
  UVList uvs;
  for (int b = 0; b < kBatchCount; ++b) {
    EXPECT_EQ(fastT[b].size(), plainT[b].size());
    EXPECT_EQ(fastS[b].size(), plainS[b].size());
    if (fastT[b].size() != plainT[b].size() || fastS[b].size() != plainS[b].size()) return r;
    bool sampled = false;
    for (std::size_t j = 0; j < fastT[b].size(); ++j) {
      ++r.total;
      if (!SameBits(fastT[b][j].u, plainT[b][j].u) || !SameBits(fastT[b][j].v, plainT[b][j].v)) {
        ADD_FAILURE() << name << ": target UV, batch " << b << " face " << j;
        return r;
      }
      if (SameBits(fastS[b][j].u, plainS[b][j].u) && SameBits(fastS[b][j].v, plainS[b][j].v)) continue;
      ++r.inexact;
      const double du = std::fabs(fastS[b][j].u - plainS[b][j].u);
      const double dv = std::fabs(fastS[b][j].v - plainS[b][j].v);
      if (du <= 1e-9 && dv <= 1e-9) continue;
      if (!sampled) SampleTargetSurface(target, seeds[b], points, uvs);
      sampled = true;
      if (IsUVOfATiedFace(source, &points[3 * j], fastS[b][j], size)) {
        ++r.ties;
      } else {
        ++r.differing;
      }
    }
  }
  return r;
}

// Compares the per-texel matching with the plain query texel by texel: the
// same face and point (up to the rounding of two ways of working it out), or,
// where the texel lies equally close (within rounding) to two faces, another
// face at that same distance. Returns the texels that are neither; `ties`
// gets those at ties.
std::size_t CompareTexelsWithPlainQuery(const Mesh& source, const Mesh& target, int texels, std::size_t& ties,
                                        std::size_t& covered) {
  double size = 0.0;
  for (double x : source.flatV) size = std::max(size, std::fabs(x));
  SourceSearch search;
  StartSourceSearch(source, INFINITY, search);
  TexelCoverage coverage;
  BuildTexelCoverage(target, texels, texels, coverage);
  TexelMatches matches;
  std::vector<ClosestPoint> fast;
  MatchTexels(target, search, coverage, matches, &fast);
  std::size_t differing = 0;
  ties = 0;
  covered = coverage.texels.size();
  for (std::int32_t j = 0; j < target.nF; ++j) {
    for (auto i = coverage.faceStart[j]; i < coverage.faceStart[j + 1]; ++i) {
      double a[3], X[3];
      TexelOnFace(target, j, texels, texels, coverage.texels[i], a, X);
      const ClosestPoint plain = QueryClosestPoint(search.tree, X, INFINITY);
      const ClosestPoint& f = fast[i];
      if (f.face == plain.face) {
        const double gap = std::hypot(f.point[0] - plain.point[0], f.point[1] - plain.point[1],
                                      f.point[2] - plain.point[2]);
        if (!(gap <= 1e-12 * size) && !SameBits(f.point[0], plain.point[0])) ++differing;
        continue;
      }
      // Another face: right only if it is as close.
      const int* fc = &source.flatF[3 * static_cast<std::size_t>(f.face)];
      double p[3];
      const double d = ClosestPointOnTriangle(X, &source.flatV[3 * fc[0]], &source.flatV[3 * fc[1]],
                                              &source.flatV[3 * fc[2]], p);
      if (std::fabs(std::sqrt(d) - std::sqrt(plain.sqrD)) <= 1e-12 * size) {
        ++ties;
      } else {
        ++differing;
      }
    }
  }
  return differing;
}

// Both methods' fast paths must give what one full closest-point query per
// point gives, on every pair of the table (exactness_cases.hpp). The sampling
// method: the same target UVs, and source UVs within 1e-9, except where a
// sample lies equally close to two faces (within rounding) and the two
// answers pick different ones of them. The per-texel method: the same
// closest face and point for every covered texel, except at such ties.
TEST(Exactness, BothMethodsEqualThePlainQuery) {
  for (const testing::ExactnessCase& c : testing::ExactnessCases()) {
    SCOPED_TRACE(c.name);
    const Mesh source = testing::MeshFromExample(c.source), target = testing::MeshFromExample(c.target);
    const Comparison r = CompareWithPlainQuery(source, target, c.name.c_str());
    EXPECT_EQ(r.differing, 0u) << c.name;
    std::printf("%s, samples: %zu of %zu source UVs differ in the last bits only, %zu at ties between faces\n",
                c.name.c_str(), r.inexact - r.ties, r.total, r.ties);
    std::size_t ties = 0, covered = 0;
    EXPECT_EQ(CompareTexelsWithPlainQuery(source, target, c.texels, ties, covered), 0u) << c.name;
    std::printf("%s, texels: %zu texels, %zu at ties between faces\n", c.name.c_str(), covered, ties);
  }
}

// Where a target face has a same-geometry twin in the source and few texels,
// each texel is answered among the source faces near the twin: bit for bit
// the face, distance and point the tree query gives, on edges and corners,
// where faces cut through the twin and where copies of it tie.
TEST(Exactness, TexelsOnTwinFacesAreTheTreeAnswerToTheBit) {
  for (const testing::ExactnessCase& c : testing::TwinCases()) {
    SCOPED_TRACE(c.name);
    const Mesh source = testing::MeshFromExample(c.source), target = testing::MeshFromExample(c.target);
    SourceSearch search;
    StartSourceSearch(source, INFINITY, search);
    TexelCoverage coverage;
    BuildTexelCoverage(target, c.texels, c.texels, coverage);
    TexelMatches matches;
    std::vector<ClosestPoint> fast;
    MatchTexels(target, search, coverage, matches, &fast);
    std::size_t differing = 0, onOtherFaces = 0;
    for (std::int32_t j = 0; j < target.nF; ++j) {
      for (auto i = coverage.faceStart[j]; i < coverage.faceStart[j + 1]; ++i) {
        double a[3], X[3];
        TexelOnFace(target, j, c.texels, c.texels, coverage.texels[i], a, X);
        const ClosestPoint plain = QueryClosestPoint(search.tree, X, INFINITY);
        const ClosestPoint& got = fast[i];
        const bool same = got.face == plain.face && SameBits(got.sqrD, plain.sqrD) &&
                          SameBits(got.point[0], plain.point[0]) && SameBits(got.point[1], plain.point[1]) &&
                          SameBits(got.point[2], plain.point[2]);
        differing += !same;
        onOtherFaces += FindSameFace(search.sameFaces, search.source, std::array<const double*, 3>{
            FaceCorner(target, j, 0), FaceCorner(target, j, 1), FaceCorner(target, j, 2)}.data(), {j}) != plain.face;
      }
    }
    EXPECT_EQ(differing, 0u);
    std::printf("%s: %zu texels, %zu closest to a face other than the twin\n", c.name.c_str(),
                coverage.texels.size(), onOtherFaces);
  }
}

// Runs the fast route with fixed seeds.
void FastRoute(const Mesh& source, const Mesh& target, UVBatches& T, UVBatches& S) {
  BatchSeeds seeds;
  for (int b = 0; b < kBatchCount; ++b) seeds[b] = 0x85ebca6bu * (b + 3);
  BuildCorrespondences(source, target, seeds, T, S);
}

// Whether two sets of batch lists hold the same bits.
bool SameBatches(const UVBatches& a, const UVBatches& b) {
  for (int k = 0; k < kBatchCount; ++k) {
    if (a[k].size() != b[k].size()) return false;
    if (!a[k].empty() && std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(UVSample)) != 0) return false;
  }
  return true;
}

// Copies of source faces can never be the closest (they tie, and the lower
// face wins): a mesh given many times over, or a stack of one triangle,
// matches bit for bit as the mesh given once does, whichever route.
TEST(Exactness, RepeatedSourceFacesChangeNothing) {
  const Mesh target = testing::MeshFromExample(example::MakeTorus(20, 10, example::Layout::Charts, true));
  const example::ExampleMesh torus = example::MakeTorus(24, 12, example::Layout::Grid, false);
  struct Case {
    const char* name;
    example::ExampleMesh once, crowded;
  };
  const Case cases[] = {
      {"torus 50 times", torus, example::Repeat(torus, 50)},
      {"stack of 5000", example::MakeStack(1, 0.0), example::MakeStack(5000, 0.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UVBatches onceT, onceS, crowdedT, crowdedS;
    FastRoute(testing::MeshFromExample(c.once), target, onceT, onceS);
    FastRoute(testing::MeshFromExample(c.crowded), target, crowdedT, crowdedS);
    EXPECT_TRUE(SameBatches(onceT, crowdedT));
    EXPECT_TRUE(SameBatches(onceS, crowdedS));
  }
}

// The plain query over the tree with shared primitives gives bit for bit what
// it gives over a tree of every face, when copies of a triangle come with
// their corners in other orders and with UVs of their own (so a wrong pick
// shows); the fast route agrees with it as on any mesh.
TEST(Exactness, CopiesInOtherCornerOrdersMatchThePlainQuery) {
  example::ExampleMesh stack = example::MakeStack(2000, 0.0);
  for (std::size_t f = 0; f < 2000; ++f) {
    int* F = &stack.F[3 * f];
    if (f % 3 == 1) std::rotate(F, F + 1, F + 3);
    if (f % 5 == 2) std::swap(F[0], F[1]);
    for (int c = 0; c < 3; ++c) stack.TC[2 * static_cast<std::size_t>(F[c])] += 1e-3 * static_cast<double>(f % 7);
  }
  const Mesh source = testing::MeshFromExample(stack);
  const Mesh target = testing::MeshFromExample(example::MakeTorus(8, 4, example::Layout::Charts, true));
  BatchSeeds seeds;
  for (int b = 0; b < kBatchCount; ++b) seeds[b] = 0x27d4eb2fu * (b + 1);
  UVBatches plainT, plainS, everyT, everyS;
  BuildCorrespondencesPlain(source, target, seeds, plainT, plainS);
  ClosestPointTree every;
  BuildClosestPointTree(source, 2, every, SameCorners::Keep);
  std::vector<double> points, closestPoints;
  std::vector<std::int32_t> closestFaces;
  for (int b = 0; b < kBatchCount; ++b) {
    SampleTargetSurface(target, seeds[b], points, everyT[b]);
    const std::size_t n = everyT[b].size();
    closestFaces.resize(n);
    closestPoints.resize(3 * n);
    for (std::size_t j = 0; j < n; ++j) {
      const ClosestPoint cp = QueryClosestPoint(every, &points[3 * j], INFINITY);
      closestFaces[j] = cp.face;
      std::copy(cp.point, cp.point + 3, &closestPoints[3 * j]);
    }
    LookupSourceUVs(source, everyT[b], closestFaces, closestPoints, everyS[b]);
  }
  EXPECT_TRUE(SameBatches(plainT, everyT));
  EXPECT_TRUE(SameBatches(plainS, everyS));
  EXPECT_EQ(CompareWithPlainQuery(source, target, "corner orders").differing, 0u);
}

// Stacks of distinct near-coincident layers (too many candidates for the
// lanes) are searched point by point among all layers: the answers stay those
// of the plain query.
// The layers are told apart in single precision where the numbers allow it
// (the tiny scale: rounding below the smallest normal float) and in double
// precision beyond (the huge scale).
TEST(Exactness, StacksOfDistinctLayersMatchThePlainQuery) {
  struct Case {
    const char* name;
    int layers;
    double jitter;
    double scale;
  };
  const Case cases[] = {{"600 layers within 1e-4", 600, 1e-4, 1.0},
                        {"200 layers within 1e-2", 200, 1e-2, 1.0},
                        {"600 layers within 1e-4, scaled by 1e-20", 600, 1e-4, 1e-20},
                        {"600 layers within 1e-4, scaled by 1e17", 600, 1e-4, 1e17}};
  for (const Case& c : cases) {
    example::ExampleMesh torus = example::MakeTorus(10, 5, example::Layout::Charts, true);
    example::ExampleMesh stack = example::MakeStack(c.layers, c.jitter);
    for (double& x : torus.V) x *= c.scale;
    for (double& x : stack.V) x *= c.scale;
    // Each layer with UVs of its own, so that a wrong pick shows.
    for (std::size_t i = 0; i < stack.TC.size(); i += 2) stack.TC[i] += 1e-3 * static_cast<double>(i / 6 % 13);
    const Mesh target = testing::MeshFromExample(torus);
    const Comparison r = CompareWithPlainQuery(testing::MeshFromExample(stack), target, c.name);
    EXPECT_EQ(r.differing, 0u) << c.name;
    EXPECT_EQ(r.total, static_cast<std::size_t>(kBatchCount) * static_cast<std::size_t>(target.nF));
  }
}

}  // namespace
}  // namespace texshift
