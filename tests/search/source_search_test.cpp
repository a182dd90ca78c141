#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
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

// The per-point entry of the search layer, whatever a face prepared (a list,
// a crowded set, nothing) and with a distance limit: the tree's answer (up
// to the rounding of the candidates' planes), and beyond the limit where the
// tree's answer is, but for distances within rounding of the limit.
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
          if (std::fabs(std::sqrt(plain.sqrD) - limit) > 1e-12 * SizeOf(source)) {
            ASSERT_EQ(within, !(plain.sqrD > limit * limit)) << "face " << j;
          }
          if (within) {
            ASSERT_TRUE(SameUpToRounding(got, plain, SizeOf(source))) << "face " << j;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace texshift
