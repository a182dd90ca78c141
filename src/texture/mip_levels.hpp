#pragma once
#include <cstdint>
#include <vector>

#include "texture/texture.hpp"

namespace texshift {

// One level of a MIP chain: `planes` data planes and its coverage, each
// width × height floats, texel (x, y) at x + y × width.
struct MipLevel {
  std::int32_t width = 0, height = 0;
  std::vector<Texture::Plane> planes;
  Texture::Plane coverage;  // in [0, 1]: the share of the level's texels below it that were covered
};

// The number of levels of a full chain over a W × H image with sizes
// rounded down (W, H ≥ 1): 1 + floor(log2(max(W, H))).
int MipLevelCount(std::int32_t width, std::int32_t height);

// Levels 1, 2, … of `texture`'s result (its `channels` accumulation planes,
// outWidth × outHeight; level 0 is the result itself), each half the size
// of the one before it, rounded down, at least 1, until 1 × 1: MipLevelCount
// − 1 levels. Each texel is the box-filtered mean of the 2 × 2 texels below
// it (3 along an axis whose size is odd, at its last texel). With
// `padded` every texel counts alike (a padded result has no gutter left to
// hide); otherwise each is weighed by its coverage (weight > 0.001 at level
// 0), so that empty texels never darken a level, and a level texel with no
// covered texel below it is 0. Runs on the OpenMP team when `useTeam`.
// Throws std::bad_alloc.
std::vector<MipLevel> MakeMipLevels(const Texture& texture, bool padded, bool useTeam);

}  // namespace texshift
