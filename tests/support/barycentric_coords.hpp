#pragma once
#include <array>

namespace texshift::testing {

// Barycentric weights of X in triangle T0 T1 T2, as the transfer rounds them:
// WeightsInFrame of the triangle's frame (search/barycentric.hpp).
std::array<float, 3> BarycentricCoords(const double* T0, const double* T1, const double* T2, const double* X);

}  // namespace texshift::testing
