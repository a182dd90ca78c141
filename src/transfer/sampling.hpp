#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "mesh/mesh.hpp"
#include "transfer/uv_sample.hpp"

namespace texshift {

// A uniform draw in [0, 1] from one 32-bit engine output x: x rounded to the
// nearest float, divided by 2^32 in single precision. Outputs from
// 2^32 - 128 upward give exactly 1.0.
inline float UnitFromBits(std::uint32_t x) { return static_cast<float>(x) / 4294967296.0f; }

// The next draw of `engine`: exactly one engine output through UnitFromBits.
inline float DrawUnit(std::mt19937& engine) {
  return UnitFromBits(static_cast<std::uint32_t>(engine()));
}

// The area-uniform point of triangle (T0, T1, T2) for draws r1, r2: with
// s = sqrt(r1), weights 1 - s, (1 - r2)·s, r2·s in float, widened, and
// X = (a0·T0 + a1·T1) + a2·T2 in double. Fills X (3 doubles).
void SamplePointOnFace(const double* T0, const double* T1, const double* T2, float r1, float r2,
                       double* X);

// Draws one area-uniform point on every face of `target` from an MT19937
// seeded with `seed` (face j takes engine outputs 2j and 2j + 1). Fills
// samplePoints (nF × 3: x, y, z of face j's point at 3j) and targetUVs (nF
// entries: the point's UV in the target layout). `target` must have passed
// ValidateMesh; both lists are resized here.
void SampleTargetSurface(const Mesh& target, std::uint32_t seed, std::vector<double>& samplePoints,
                         std::vector<UVSample>& targetUVs);

}  // namespace texshift
