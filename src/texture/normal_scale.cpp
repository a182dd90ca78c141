/*
 * Scales decoded normal vectors in place, with one factor for a plain image or one per tile for a
 * tile set.
 */
#include "texture/normal_scale.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "texture/normal_encoding.hpp"

namespace texshift {
namespace {

void ScaleRange(Texture& t, std::size_t start, std::size_t count, double scale) {
  Texture::Plane& x = t.InPlane(0);
  Texture::Plane& y = t.InPlane(1);
  Texture::Plane& z = t.InPlane(2);
  for (std::size_t i = start; i < start + count; ++i) {
    // All three components are read before any is stored, and the work is done in double, narrowed
    // to float only on storing.
    std::array<double, 3> n{x[i], y[i], z[i]};
    ScaleNormal(n, scale);
    x[i] = static_cast<float>(n[0]);
    y[i] = static_cast<float>(n[1]);
    z[i] = static_cast<float>(n[2]);
  }
}

}  // namespace

void ScaleNormalTiles(Texture& texture, const std::vector<double>& scales) {
  if (texture.tileNumbers.empty()) {
    if (!scales.empty() && scales[0] != 1.0) {
      const std::size_t texels = static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height);
      ScaleRange(texture, 0, texels, scales[0]);
    }
    return;
  }
  for (std::size_t s = 0; s < scales.size() && s < 100; ++s) {
    // A negative slot means the set lacks this tile. A tile's texels are contiguous, so start 4096
    // with 64 × 32 texels covers 4096 to 6143.
    const std::int16_t k = texture.tileSlot[s];
    if (scales[s] == 1.0 || k < 0) continue;
    const Texture::TileExtent& e = texture.tileExtents[static_cast<std::size_t>(k)];
    ScaleRange(texture, static_cast<std::size_t>(e.start),
               static_cast<std::size_t>(e.width) * static_cast<std::size_t>(e.height), scales[s]);
  }
}

}  // namespace texshift
