#include "search_checks.hpp"

#include <algorithm>
#include <cmath>

#include "exact_compare.hpp"

namespace texshift::testing {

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

// Whether `got` is the tree query's answer as far as two ways of working it
// out can agree: the same face with its point within rounding of the mesh's
// size, or, at a tie within that rounding, another face at the same distance.
::testing::AssertionResult SameUpToRounding(const ClosestPoint& got, const ClosestPoint& plain, double size) {
  const double tiny = 1e-12 * size;
  if (!(std::fabs(std::sqrt(got.sqrD) - std::sqrt(plain.sqrD)) <= tiny)) {
    return ::testing::AssertionFailure() << "distance " << got.sqrD << " instead of " << plain.sqrD;
  }
  if (got.face != plain.face) return ::testing::AssertionSuccess() << "a tie";
  const double gap = std::hypot(got.point[0] - plain.point[0], got.point[1] - plain.point[1], got.point[2] - plain.point[2]);
  if (!(gap <= tiny)) return ::testing::AssertionFailure() << "point " << gap << " away";
  return ::testing::AssertionSuccess();
}

// The largest |coordinate| of the mesh: the scale of its rounding.
double SizeOf(const Mesh& mesh) {
  double size = 0.0;
  for (double x : mesh.flatV) size = std::max(size, std::fabs(x));
  return size;
}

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

}  // namespace texshift::testing
