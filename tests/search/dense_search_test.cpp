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
// A target small enough to lie over the stack's inside (lifted clear of it)
// has its sets narrowed to the few layers that can be closest; the answers
// stay the tree's.
TEST(DenseSearch, CrowdedSetAnswersAsTheTreeDoes) {
  struct Case {
    double jitter, targetScale, lift;
    bool narrowed;  // whether some face's set must be narrowed
  };
  for (const Case& c : {Case{1e-4, 1.0, 0.0, false}, Case{0.0, 1.0, 0.0, false}, Case{1e-4, 0.3, 0.2, true}}) {
    SCOPED_TRACE(c.jitter);
    SCOPED_TRACE(c.targetScale);
    const Mesh source = testing::MeshFromExample(example::MakeStack(2000, c.jitter));
    example::ExampleMesh torus = example::MakeTorus(8, 4, example::Layout::Charts, true);
    for (double& x : torus.V) x *= c.targetScale;
    for (std::size_t i = 2; i < torus.V.size(); i += 3) torus.V[i] += c.lift;
    const Mesh target = testing::MeshFromExample(torus);
    SourceSearch search;
    StartSourceSearch(source, kInf, search);
    DenseSearch dense;
    std::mt19937 rng(5);
    int crowded = 0, narrowed = 0;
    for (std::int32_t j = 0; j < target.nF; ++j) {
      if (!PrepareDenseSearch(search.source, target, search.tree, j, dense)) continue;
      ++crowded;
      narrowed += dense.narrowed;
      if (dense.narrowed) {
        EXPECT_LT(4 * dense.near.face.size(), dense.all.face.size());
      }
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
    if (c.narrowed) {
      EXPECT_GT(narrowed, crowded / 2);
    }
  }
}

}  // namespace
}  // namespace texshift
