#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "search/face_search.hpp"
#include "search/source_search.hpp"
#include "search_checks.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

using testing::PointOnFace;
using testing::SameUpToRounding;
using testing::SearchCase;
using testing::SearchCases;
using testing::SizeOf;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The candidate list of a target face answers every point of the face as the
// tree query does (its distances come from the candidates' planes, so the
// last bits may differ), and its safe weight is safe: a point deep inside the
// face is closest to candidate 0.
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
        ASSERT_TRUE(SameUpToRounding(got, plain, SizeOf(source))) << "face " << j;
        if (std::min({a[0], a[1], a[2]}) > candidates.safeWeight) {
          ASSERT_EQ(plain.face, candidates.face[0]);
        }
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

}  // namespace
}  // namespace texshift
