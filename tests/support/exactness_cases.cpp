#include "exactness_cases.hpp"

#include <gtest/gtest.h>

#include "mesh/mesh.hpp"
#include "test_support.hpp"

namespace texshift::testing {
namespace {

// The generator's pair `pair` at about 50k faces, as the tool reads it.
ExactnessCase LoadedPair(example::Pair pair) {
  TempDir dir;
  example::WriteCase(dir.path, pair, 50000, 4, false);
  Mesh s, t;
  ::testing::internal::CaptureStdout();
  s.LoadObj((dir / "source.obj").c_str());
  t.LoadObj((dir / "target.obj").c_str());
  ::testing::internal::GetCapturedStdout();
  ExactnessCase c;
  c.name = pair == example::Pair::SameGeometry ? "same geometry" : "retriangulated";
  c.source = example::ExampleMesh{s.flatV, s.flatF, s.flatTC, s.flatFTC};
  c.target = example::ExampleMesh{t.flatV, t.flatF, t.flatTC, t.flatFTC};
  c.texels = 1024;
  return c;
}

std::vector<ExactnessCase> MakeCases() {
  std::vector<ExactnessCase> cases;
  for (const auto pair : {example::Pair::SameGeometry, example::Pair::Retriangulated}) cases.push_back(LoadedPair(pair));
  const example::ExampleMesh sourceBase = example::MakeTorus(24, 12, example::Layout::Grid, false);
  const example::ExampleMesh targetBase = example::MakeTorus(20, 10, example::Layout::Charts, true);
  for (const double scale : {1e25, 1e-25, 1.0}) {
    ExactnessCase c{scale == 1e25 ? "huge" : scale == 1e-25 ? "tiny" : "zero-area faces", sourceBase, targetBase, 128};
    for (example::ExampleMesh* m : {&c.source, &c.target}) {
      for (double& x : m->V) x *= scale;
      // Every seventh face of both meshes without area.
      if (scale == 1.0) {
        for (std::size_t f = 0; 3 * f + 2 < m->F.size(); f += 7) m->F[3 * f + 1] = m->F[3 * f];
      }
    }
    cases.push_back(c);
  }
  ExactnessCase stack{"stack of 600 layers", example::MakeStack(600, 1e-4), targetBase, 128};
  for (std::size_t i = 0; i < stack.source.TC.size(); i += 2) stack.source.TC[i] += 1e-3 * static_cast<double>(i / 6 % 13);
  cases.push_back(stack);
  return cases;
}

}  // namespace

const std::vector<ExactnessCase>& ExactnessCases() {
  static const std::vector<ExactnessCase> cases = MakeCases();
  return cases;
}

}  // namespace texshift::testing
