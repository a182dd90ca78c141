#pragma once
#include <string>
#include <vector>

#include "example/example.hpp"

namespace texshift::testing {

// A mesh pair both methods' fast paths are checked on against the plain
// query, and the texture size the per-texel method covers it at.
struct ExactnessCase {
  std::string name;
  example::ExampleMesh source, target;
  int texels = 128;
};

// The table: the two kinds of mesh pair the benchmarks use at about 50k
// faces (one surface in two layouts, and a retriangulated one), coordinates
// at the edges of the arithmetic (so large that the barycentric dot products
// overflow single precision, or so small that they underflow), faces of zero
// area among ordinary ones, and a stack of near-coincident layers each with
// UVs of its own. Built on first use, once per process.
const std::vector<ExactnessCase>& ExactnessCases();

// Pairs where every target face has a same-geometry twin in the source, with
// what can tie or beat the twin at a texel: texel centres on shared edges and
// corners (the target's UV grid lines run through texel centres), source
// faces that cut through the surface (given first, so that they win ties),
// and copies of every face, in the same and in another corner order. Each
// face owns a texel or two. Built on first use, once per process.
const std::vector<ExactnessCase>& TwinCases();

}  // namespace texshift::testing
