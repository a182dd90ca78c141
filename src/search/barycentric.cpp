/*
 * Does the per-triangle part of the barycentric solve once, leaving WeightsInFrame two dot
 * products per point.
 */
#include "search/barycentric.hpp"

namespace texshift {
namespace {

// Sums in double, grouped as in WeightsInFrame, and rounds only the result.
float Dot(const double* a, const double* b) {
  return NarrowToFloat((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]);
}

}  // namespace

BarycentricFrame MakeBarycentricFrame(const double* T0, const double* T1, const double* T2) {
  BarycentricFrame fr;
  for (int k = 0; k < 3; ++k) {
    fr.T0[k] = T0[k];
    fr.e1[k] = T1[k] - T0[k];
    fr.e2[k] = T2[k] - T0[k];
  }
  fr.d00 = Dot(fr.e1, fr.e1);
  fr.d01 = Dot(fr.e1, fr.e2);
  fr.d11 = Dot(fr.e2, fr.e2);
  // Squared double area, up to rounding: edges (2,0,0) and (0,3,0) give 4·9 - 0·0 = 36.
  fr.den = fr.d00 * fr.d11 - fr.d01 * fr.d01;
  return fr;
}

}  // namespace texshift
