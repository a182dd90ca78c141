/*
 * Builds the triangle's frame anew on each call and returns the weights of X in it.
 */
#include "barycentric_coords.hpp"

#include "search/barycentric.hpp"

namespace texshift::testing {

std::array<float, 3> BarycentricCoords(const double* T0, const double* T1, const double* T2, const double* X) {
  return WeightsInFrame(MakeBarycentricFrame(T0, T1, T2), X);
}

}  // namespace texshift::testing
