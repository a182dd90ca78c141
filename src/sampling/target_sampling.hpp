#pragma once
// How the sampling method draws its points on the target surface: one engine
// output to one uniform draw, two draws to area-uniform weights, the weights
// to a point of the face.
#include <cmath>
#include <cstdint>
#include <random>

namespace texshift {

// A uniform draw in [0, 1] from one 32-bit engine output x: x rounded to the
// nearest float, divided by 2^32 in single precision. Outputs from
// 2^32 - 128 upward give exactly 1.0.
inline float UnitFromBits(std::uint32_t x) { return static_cast<float>(x) / 4294967296.0f; }

// The next draw of `engine`: exactly one engine output through UnitFromBits.
inline float DrawUnit(std::mt19937& engine) {
  return UnitFromBits(static_cast<std::uint32_t>(engine()));
}

// The area-uniform weights of draws r1, r2: with s = sqrt(r1), a0 = 1 - s,
// a1 = (1 - r2)·s, a2 = r2·s, each in float, widened. Fills a (3 doubles).
inline void SampleWeights(float r1, float r2, double* a) {
  const float s = std::sqrt(r1);
  a[0] = 1.0f - s;
  a[1] = (1.0f - r2) * s;
  a[2] = r2 * s;
}

// The point of triangle (T0, T1, T2) with SampleWeights a:
// X = (a0·T0 + a1·T1) + a2·T2 in double. Fills X (3 doubles).
inline void PointAtWeights(const double* T0, const double* T1, const double* T2, const double* a,
                           double* X) {
  for (int k = 0; k < 3; ++k) X[k] = (a[0] * T0[k] + a[1] * T1[k]) + a[2] * T2[k];
}

// The area-uniform point of triangle (T0, T1, T2) for draws r1, r2 (the two
// functions above). Fills X (3 doubles).
inline void SamplePointOnFace(const double* T0, const double* T1, const double* T2, float r1,
                              float r2, double* X) {
  double a[3];
  SampleWeights(r1, r2, a);
  PointAtWeights(T0, T1, T2, a, X);
}

}  // namespace texshift
