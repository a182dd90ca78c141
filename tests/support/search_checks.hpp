#pragma once
// Checks shared by the tests of the search layer: points on target faces,
// answers compared with the tree query's, and the mesh pairs the searches
// are tried on.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "search/closest_point.hpp"

namespace texshift::testing {

// A point X of target face j at area-uniform weights a from two draws of rng.
void PointOnFace(const Mesh& target, std::int32_t j, std::mt19937& rng, double* a, double* X);

// Whether `got` is, bit for bit, the tree query's answer `plain`.
::testing::AssertionResult SameAnswer(const ClosestPoint& got, const ClosestPoint& plain);

// Whether `got` is the tree query's answer as far as two ways of working it
// out can agree: the same face with its point within rounding of the mesh's
// size, or, at a tie within that rounding, another face at the same distance.
::testing::AssertionResult SameUpToRounding(const ClosestPoint& got, const ClosestPoint& plain, double size);

// The largest |coordinate| of the mesh: the scale of its rounding.
double SizeOf(const Mesh& mesh);

// A source and a target mesh to search between.
struct SearchCase {
  std::string name;
  example::ExampleMesh source, target;
};

// Pairs whose target faces take the candidate list, the crowded set and the
// tree in turn: one surface in two triangulations, a crowd of copies, a
// stack of distinct near-coincident layers.
std::vector<SearchCase> SearchCases();

}  // namespace texshift::testing
