#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "search/search_memory.hpp"
#include "search/source_search.hpp"
#include "texel/texel_coverage.hpp"
#include "texel/texel_match.hpp"
#include "texel/texel_memory.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

// The figure covers what the coverage and the matches really hold after the
// run's output sizes went through them one after another (their lists grow
// to the largest, with what growing leaves spare), beside the search.
TEST(TexelMemory, FigureCoversTheCoverageAndMatchesOfEveryOutputSize) {
  const Mesh source = testing::MeshFromExample(example::MakeTorus(24, 12, example::Layout::Grid, false));
  const Mesh target = testing::MeshFromExample(example::MakeTorus(40, 20, example::Layout::Charts, true));
  SourceSearch search;
  StartSourceSearch(source, std::numeric_limits<double>::infinity(), search);
  struct Case {
    const char* name;
    std::vector<ResultShape> shapes;
  };
  const Case cases[] = {
      {"one size", {{256, 256, 3}, {256, 256, 1}}},
      {"growing sizes", {{100, 60, 3}, {300, 200, 3}, {310, 210, 4}}},
      {"shrinking sizes", {{300, 300, 3}, {20, 20, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TexelCoverage coverage;
    TexelMatches matches;
    std::uint64_t held = 0;
    for (const ResultShape& shape : c.shapes) {
      const auto W = static_cast<std::int32_t>(shape.width), H = static_cast<std::int32_t>(shape.height);
      BuildTexelCoverage(target, W, H, coverage);
      MatchTexels(target, search, coverage, matches);
      // The owner plane lives while the coverage is built.
      const std::uint64_t owners = 4 * static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H);
      const std::uint64_t lists = coverage.texels.capacity() * sizeof(std::int32_t) +
                                  coverage.faceStart.capacity() * sizeof(std::int64_t) +
                                  matches.uv.capacity() * sizeof(double) +
                                  matches.jacobian.capacity() * sizeof(double);
      held = std::max(held, owners + lists);
    }
    const std::uint64_t figure = TexelPeakBytes(source.nV, source.nF, target.nF, c.shapes.data(),
                                                static_cast<int>(c.shapes.size()), 1);
    EXPECT_GE(figure, SourceSearchBytes(source.nV, source.nF) + PointSearchBytes() + held);
  }
}

}  // namespace
}  // namespace texshift
