#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "mesh/mesh.hpp"
#include "transfer/uv_sample.hpp"

namespace texshift {

// One uniform draw in [0, 1]: the next engine output x, rounded to the nearest
// float, divided by 2^32 in single precision. Outputs from 2^32 - 128 upward
// give exactly 1.0.
inline float DrawUnit(std::mt19937& engine) {
  return static_cast<float>(static_cast<std::uint32_t>(engine())) / 4294967296.0f;
}

// Draws one area-uniform point on every face of `target` from an MT19937
// seeded with `seed` (face j takes engine outputs 2j and 2j + 1). Fills
// samplePoints (nF × 3: x, y, z of face j's point at 3j) and targetUVs (nF
// entries: the point's UV in the target layout). `target` must have passed
// ValidateMesh; both lists are resized here.
void SampleTargetSurface(const Mesh& target, std::uint32_t seed, std::vector<double>& samplePoints,
                         std::vector<UVSample>& targetUVs);

}  // namespace texshift
