#pragma once
#include <array>

namespace texshift {

// Barycentric weights (w0, w1, w2) of point X in triangle T0 T1 T2 (each x, y,
// z), or of X's projection onto the triangle's plane. Dot products in double,
// each rounded to float, the rest in float. A zero-area triangle gives
// non-finite weights; nothing is checked or clamped.
std::array<float, 3> BarycentricCoords(const double* T0, const double* T1, const double* T2,
                                       const double* X);

}  // namespace texshift
