#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "search/dense_search.hpp"
#include "search/source_search.hpp"
#include "search_checks.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

using testing::PointOnFace;
using testing::SameAnswer;

constexpr double kInf = std::numeric_limits<double>::infinity();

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

}  // namespace
}  // namespace texshift
