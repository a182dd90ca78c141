#include "exactness_cases.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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

// A 48 × 24 torus whose UV grid lines fall on the centres of every other
// texel row and column of a 72 × 72 texture: vertex (i, j) at (i / 48, j / 48),
// so that the centre of texel (x, y) lies on the lines i = (x + 0.5) / 1.5
// and j = (71.5 − y) / 1.5.
example::ExampleMesh AlignedTorus() {
  constexpr int segU = 48, segV = 24;
  example::ExampleMesh m = example::MakeTorus(segU, segV, example::Layout::Grid, false);
  for (int j = 0; j <= segV; ++j) {
    for (int i = 0; i <= segU; ++i) {
      const std::size_t t = static_cast<std::size_t>(j) * (segU + 1) + static_cast<std::size_t>(i);
      m.TC[2 * t] = static_cast<double>(i) / segU;
      m.TC[2 * t + 1] = static_cast<double>(j) / segU;
    }
  }
  return m;
}

// `mesh` after `first`: first's faces get the lowest indices.
example::ExampleMesh After(const example::ExampleMesh& first, const example::ExampleMesh& mesh) {
  example::ExampleMesh m = first;
  const int nV = static_cast<int>(first.V.size() / 3), nTC = static_cast<int>(first.TC.size() / 2);
  m.V.insert(m.V.end(), mesh.V.begin(), mesh.V.end());
  m.TC.insert(m.TC.end(), mesh.TC.begin(), mesh.TC.end());
  for (int v : mesh.F) m.F.push_back(v + nV);
  for (int t : mesh.FTC) m.FTC.push_back(t + nTC);
  return m;
}

std::vector<ExactnessCase> MakeTwinCases() {
  const example::ExampleMesh target = AlignedTorus();
  const example::ExampleMesh source = example::MakeTorus(48, 24, example::Layout::Charts, false);
  // Planes that cut the tube across and along, through corners and edges of
  // the grid (y = 0 and z = 0 hold whole rows of vertices).
  example::ExampleMesh cuts;
  cuts.V = {-3, 0, -1, 3, 0, -1, 0, 0, 2,  -3, -3, 0, 3, -3, 0, 0, 3, 0,  -3, 0.37, -1, 3, 0.37, -1, 0, 0.41, 2};
  cuts.TC = {0, 0, 1, 0, 0.5, 1};
  cuts.F = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  cuts.FTC = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  // Copies: the same faces again, and again with every corner order turned.
  example::ExampleMesh turned = source;
  for (std::size_t f = 0; 3 * f < turned.F.size(); ++f) {
    std::rotate(&turned.F[3 * f], &turned.F[3 * f + 1], &turned.F[3 * f + 3]);
    std::rotate(&turned.FTC[3 * f], &turned.FTC[3 * f + 1], &turned.FTC[3 * f + 3]);
  }
  std::vector<ExactnessCase> cases;
  cases.push_back(ExactnessCase{"twins, texels on edges and corners", source, target, 72});
  cases.push_back(ExactnessCase{"twins, faces cutting through", After(cuts, source), target, 72});
  cases.push_back(ExactnessCase{"twins, copied faces", After(After(source, turned), source), target, 100});
  return cases;
}

}  // namespace

const std::vector<ExactnessCase>& TwinCases() {
  static const std::vector<ExactnessCase> cases = MakeTwinCases();
  return cases;
}

const std::vector<ExactnessCase>& ExactnessCases() {
  static const std::vector<ExactnessCase> cases = MakeCases();
  return cases;
}

}  // namespace texshift::testing
