#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "example/example.hpp"
#include "exact_compare.hpp"
#include "mesh/mesh.hpp"
#include "search/dense_search.hpp"
#include "search/face_search.hpp"
#include "search/source_search.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

using testing::SameBits;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A point of target face j at weights from two draws, with its weights.
void PointOnFace(const Mesh& target, std::int32_t j, std::mt19937& rng, double* a, double* X) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double s = std::sqrt(unit(rng)), r = unit(rng);
  a[0] = 1.0 - s;
  a[1] = (1.0 - r) * s;
  a[2] = r * s;
  for (int k = 0; k < 3; ++k) {
    X[k] = (a[0] * FaceCorner(target, j, 0)[k] + a[1] * FaceCorner(target, j, 1)[k]) + a[2] * FaceCorner(target, j, 2)[k];
  }
}

// Whether `got` is, bit for bit, the tree query's answer.
::testing::AssertionResult SameAnswer(const ClosestPoint& got, const ClosestPoint& plain) {
  if (got.face != plain.face) {
    return ::testing::AssertionFailure() << "face " << got.face << " instead of " << plain.face;
  }
  if (!SameBits(got.sqrD, plain.sqrD)) return ::testing::AssertionFailure() << "distance " << got.sqrD;
  for (int k = 0; k < 3; ++k) {
    if (!SameBits(got.point[k], plain.point[k])) return ::testing::AssertionFailure() << "point " << k;
  }
  return ::testing::AssertionSuccess();
}

struct SearchCase {
  std::string name;
  example::ExampleMesh source, target;
};

// Source and target pairs whose faces take the candidate list, the crowded
// set and the tree in turn: one surface in two triangulations, a crowd of
// copies, a stack of distinct near-coincident layers.
std::vector<SearchCase> SearchCases() {
  const example::ExampleMesh torus = example::MakeTorus(24, 12, example::Layout::Grid, false);
  const example::ExampleMesh other = example::MakeTorus(20, 10, example::Layout::Charts, true);
  return {{"retriangulated torus", torus, other},
          {"torus 20 times", example::Repeat(torus, 20), other},
          {"stack of 400 layers", example::MakeStack(400, 1e-4), example::MakeTorus(8, 4, example::Layout::Charts, true)}};
}

// The candidate list of a target face answers every point of the face as the
// tree query does, to the last bit, and its safe weight is safe: a point
// deep inside the face is closest to candidate 0.
TEST(FaceSearch, CandidatesAnswerAsTheTreeDoes) {
  for (const SearchCase& c : SearchCases()) {
    SCOPED_TRACE(c.name);
    const Mesh source = testing::MeshFromExample(c.source), target = testing::MeshFromExample(c.target);
    SourceSearch search;
    StartSourceSearch(source, kInf, search);
    FaceSearch candidates;
    std::mt19937 rng(11);
    int listed = 0;
    for (std::int32_t j = 0; j < target.nF; ++j) {
      if (PrepareFaceSearch(search.source, target, search.tree, search.sameFaces, j, kInf, candidates) !=
          FacePlan::Candidates) {
        continue;
      }
      ++listed;
      std::size_t hint = 0;
      for (int k = 0; k < 16; ++k) {
        double a[3], X[3];
        PointOnFace(target, j, rng, a, X);
        ClosestPoint got;
        ASSERT_TRUE(ClosestAmongCandidates(search.source, candidates, X, a, hint, got));
        const ClosestPoint plain = QueryClosestPoint(search.tree, X, kInf);
        ASSERT_TRUE(SameAnswer(got, plain)) << "face " << j;
        if (std::min({a[0], a[1], a[2]}) > candidates.safeWeight) ASSERT_EQ(plain.face, candidates.face[0]);
      }
    }
    std::printf("%s: %d of %d target faces with a candidate list\n", c.name.c_str(), listed, target.nF);
  }
}

// What a face is planned as, where the plan does not depend on the mesh's
// crowding: corners that are not finite, and a face farther than the limit.
TEST(FaceSearch, FacesWithoutAListSayWhy) {
  const Mesh source = testing::MeshFromExample(example::MakeTorus(12, 6, example::Layout::Grid, false));
  example::ExampleMesh far = example::MakeTorus(12, 6, example::Layout::Grid, false);
  for (std::size_t i = 0; i < far.V.size(); i += 3) far.V[i] += 100.0;
  far.V[0] = std::numeric_limits<double>::quiet_NaN();
  const Mesh target = testing::MeshFromExample(far);
  SourceSearch search;
  StartSourceSearch(source, 1.0, search);
  FaceSearch candidates;
  int beyond = 0, notFinite = 0;
  for (std::int32_t j = 0; j < target.nF; ++j) {
    const bool touchesNaN = target.flatF[3 * j] == 0 || target.flatF[3 * j + 1] == 0 || target.flatF[3 * j + 2] == 0;
    const FacePlan plan = PrepareFaceSearch(search.source, target, search.tree, search.sameFaces, j, 1.0, candidates);
    if (touchesNaN) {
      EXPECT_EQ(plan, FacePlan::OneByOne) << j;
      ++notFinite;
    } else {
      EXPECT_EQ(plan, FacePlan::Beyond) << j;
      ++beyond;
    }
    const double* T[3] = {FaceCorner(target, j, 0), FaceCorner(target, j, 1), FaceCorner(target, j, 2)};
    EXPECT_EQ(TriangleBeyond(search, T), !touchesNaN) << j;
  }
  EXPECT_GT(notFinite, 0);
  EXPECT_GT(beyond, 0);
}

// The crowded set of a face over a stack of layers answers its points as the
// tree query does, and a limit short of the stack finds nothing within it.
TEST(DenseSearch, CrowdedSetAnswersAsTheTreeDoes) {
  for (const double jitter : {1e-4, 0.0}) {
    SCOPED_TRACE(jitter);
    const Mesh source = testing::MeshFromExample(example::MakeStack(2000, jitter));
    const Mesh target = testing::MeshFromExample(example::MakeTorus(8, 4, example::Layout::Charts, true));
    SourceSearch search;
    StartSourceSearch(source, kInf, search);
    DenseSearch dense;
    std::mt19937 rng(5);
    int crowded = 0;
    for (std::int32_t j = 0; j < target.nF; ++j) {
      if (!PrepareDenseSearch(search.source, target, search.tree, j, dense)) continue;
      ++crowded;
      for (int k = 0; k < 8; ++k) {
        double a[3], X[3];
        PointOnFace(target, j, rng, a, X);
        const ClosestPoint plain = QueryClosestPoint(search.tree, X, kInf);
        ClosestPoint got;
        ASSERT_TRUE(ClosestAmongDense(search.source, dense, X, kInf, got));
        ASSERT_TRUE(SameAnswer(got, plain)) << "face " << j;
        // Within a limit the closest point passes, it is found the same.
        ASSERT_TRUE(ClosestAmongDense(search.source, dense, X, std::sqrt(plain.sqrD) * 1.01 + 1e-12, got));
        ASSERT_TRUE(SameAnswer(got, plain)) << "face " << j;
      }
    }
    EXPECT_GT(crowded, 0);
  }
}

// The per-point entry of the search layer, whatever a face prepared (a list,
// a crowded set, nothing) and with a distance limit: bit for bit the tree's
// answer, and beyond the limit exactly where the tree's answer is.
TEST(SourceSearch, EveryRungOfThePerPointEntryAnswersAsTheTreeDoes) {
  for (const SearchCase& c : SearchCases()) {
    for (const double limit : {kInf, 0.05}) {
      SCOPED_TRACE(c.name + ", limit " + std::to_string(limit));
      const Mesh source = testing::MeshFromExample(c.source), target = testing::MeshFromExample(c.target);
      SourceSearch search;
      StartSourceSearch(source, limit, search);
      PointSearch ps;
      std::mt19937 rng(9);
      for (std::int32_t j = 0; j < target.nF; ++j) {
        const FacePlan plan =
            PrepareFaceSearch(search.source, target, search.tree, search.sameFaces, j, limit, ps.candidates);
        const bool crowded = plan == FacePlan::OneByOne && TryDenseSearch(search, target, j, ps);
        BeginFacePoints(ps, plan == FacePlan::Candidates, crowded, j % 2 == 0);
        ps.followNear = j % 3 == 0;
        for (int k = 0; k < 8; ++k) {
          double a[3], X[3];
          PointOnFace(target, j, rng, a, X);
          const ClosestPoint plain = QueryClosestPoint(search.tree, X, kInf);
          ClosestPoint got;
          const bool within = ClosestToPoint(search, target, j, ps, X, a, got);
          ASSERT_EQ(within, !(plain.sqrD > limit * limit)) << "face " << j;
          if (within) ASSERT_TRUE(SameAnswer(got, plain)) << "face " << j;
        }
      }
    }
  }
}

}  // namespace
}  // namespace texshift
