#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "mesh/mesh.hpp"
#include "transfer/barycentric.hpp"
#include "common/uv_sample.hpp"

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

// What interpolating the UV layout over one face needs: its barycentric
// frame and its three texcoords.
struct UVFrame {
  BarycentricFrame geometry;
  const double* UV[3];
};

// The UV frame of face `face` of `mesh`, whose indices must be valid.
UVFrame MakeUVFrame(const Mesh& mesh, std::int32_t face);

// The UV at point X of the frame's face: the texcoords weighted by the
// barycentric weights of X (widened to double), summed in corner order.
inline UVSample UVInFrame(const UVFrame& fr, const double* X) {
  const std::array<float, 3> w = WeightsInFrame(fr.geometry, X);
  const double w0 = w[0], w1 = w[1], w2 = w[2];
  return UVSample{(w0 * fr.UV[0][0] + w1 * fr.UV[1][0]) + w2 * fr.UV[2][0],
                  (w0 * fr.UV[0][1] + w1 * fr.UV[1][1]) + w2 * fr.UV[2][1]};
}

// The UV of point X on face `face` of `mesh` (UVInFrame of the face's frame).
UVSample UVAtPoint(const Mesh& mesh, std::int32_t face, const double* X);

// Draws one area-uniform point on every face of `target` from an MT19937
// seeded with `seed` (face j takes engine outputs 2j and 2j + 1). Fills
// samplePoints (nF × 3: x, y, z of face j's point at 3j) and targetUVs (nF
// entries: the point's UV in the target layout). `target` must have passed
// ValidateMesh; both lists are resized here.
void SampleTargetSurface(const Mesh& target, std::uint32_t seed, std::vector<double>& samplePoints,
                         UVList& targetUVs);

}  // namespace texshift
