/*
 * Solves the two-by-two normal equations for X - T0 along the edges from T0, using Cramer's rule
 * on rounded dot products.
 */
#include "transfer/barycentric.hpp"

#include "transfer/narrow.hpp"

namespace texshift {
namespace {

float Dot(const double* a, const double* b) {
  return NarrowToFloat((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]);
}

}  // namespace

std::array<float, 3> BarycentricCoords(const double* T0, const double* T1, const double* T2,
                                       const double* X) {
  const double e1[3] = {T1[0] - T0[0], T1[1] - T0[1], T1[2] - T0[2]};
  const double e2[3] = {T2[0] - T0[0], T2[1] - T0[1], T2[2] - T0[2]};
  const double d[3] = {X[0] - T0[0], X[1] - T0[1], X[2] - T0[2]};
  const float d00 = Dot(e1, e1);
  const float d01 = Dot(e1, e2);
  const float d11 = Dot(e2, e2);
  const float d20 = Dot(d, e1);
  const float d21 = Dot(d, e2);
  // Squared length of e1 × e2, up to rounding; zero when the edges are parallel.
  const float den = d00 * d11 - d01 * d01;
  const float w1 = (d11 * d20 - d01 * d21) / den;
  const float w2 = (d00 * d21 - d01 * d20) / den;
  // With d00 = d11 = 4, d01 = 0, d20 = 2, d21 = 1, the weights are 0.25, 0.5, 0.25.
  const float w0 = (1.0f - w1) - w2;
  return {w0, w1, w2};
}

}  // namespace texshift
