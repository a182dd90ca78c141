#pragma once
// Barycentric weights in single precision, as the UV interpolation of both
// the samples and the closest points rounds them.
#include <array>

#include "common/narrow.hpp"

namespace texshift {

// What the barycentric weights of any point in one triangle need: the first
// corner, the two edge vectors from it, and their dot products (each rounded
// to float) with the single-precision denominator.
struct BarycentricFrame {
  double T0[3];
  double e1[3], e2[3];
  float d00, d01, d11, den;
};

// The frame of triangle T0 T1 T2 (each x, y, z).
BarycentricFrame MakeBarycentricFrame(const double* T0, const double* T1, const double* T2);

// Barycentric weights (w0, w1, w2) of point X in the frame's triangle, or of
// X's projection onto its plane: the dot products of X - T0 with the edges in
// double, each rounded to float, the rest in float. A zero-area triangle gives
// non-finite weights; nothing is checked or clamped.
inline std::array<float, 3> WeightsInFrame(const BarycentricFrame& fr, const double* X) {
  const double d[3] = {X[0] - fr.T0[0], X[1] - fr.T0[1], X[2] - fr.T0[2]};
  const float d20 = NarrowToFloat((d[0] * fr.e1[0] + d[1] * fr.e1[1]) + d[2] * fr.e1[2]);
  const float d21 = NarrowToFloat((d[0] * fr.e2[0] + d[1] * fr.e2[1]) + d[2] * fr.e2[2]);
  const float w1 = (fr.d11 * d20 - fr.d01 * d21) / fr.den;
  const float w2 = (fr.d00 * d21 - fr.d01 * d20) / fr.den;
  const float w0 = (1.0f - w1) - w2;
  return {w0, w1, w2};
}

}  // namespace texshift
