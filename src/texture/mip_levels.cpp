#include "texture/mip_levels.hpp"

#include <algorithm>

namespace texshift {
namespace {

// The texels of the level below that texel `x` of a level of size `size`
// covers on an axis of size `below`: 2x and 2x + 1, and 2x + 2 too for the
// last texel when `below` is odd (so every texel below is counted once).
struct Span {
  std::int32_t first, count;
};
Span SpanBelow(std::int32_t x, std::int32_t size, std::int32_t below) {
  if (below == 1) return Span{0, 1};
  const std::int32_t first = 2 * x;
  return Span{first, x == size - 1 ? below - first : 2};
}

// Fills `level` (sized already) from the planes and coverage below it.
struct Below {
  std::int32_t width, height;
  std::vector<const float*> planes;
  const float* coverage;  // null: every texel counts 1
};

void Reduce(const Below& b, bool padded, MipLevel& level, bool useTeam) {
  const std::int32_t W = level.width, H = level.height;
  const int nc = static_cast<int>(b.planes.size());
#pragma omp parallel for schedule(static) if (useTeam)
  for (std::int32_t y = 0; y < H; ++y) {
    std::vector<double> sum(static_cast<std::size_t>(nc));
    const Span sy = SpanBelow(y, H, b.height);
    for (std::int32_t x = 0; x < W; ++x) {
      const Span sx = SpanBelow(x, W, b.width);
      std::fill(sum.begin(), sum.end(), 0.0);
      double weight = 0.0, covered = 0.0;
      for (std::int32_t j = sy.first; j < sy.first + sy.count; ++j) {
        for (std::int32_t i = sx.first; i < sx.first + sx.count; ++i) {
          const std::size_t t = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(b.width);
          const double c = b.coverage ? b.coverage[t] : 1.0;
          covered += c;
          const double w = padded ? 1.0 : c;
          if (!(w > 0.0)) continue;
          weight += w;
          for (int k = 0; k < nc; ++k) sum[static_cast<std::size_t>(k)] += w * b.planes[static_cast<std::size_t>(k)][t];
        }
      }
      const std::size_t at = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
      for (int k = 0; k < nc; ++k) {
        level.planes[static_cast<std::size_t>(k)][at] =
            weight > 0.0 ? static_cast<float>(sum[static_cast<std::size_t>(k)] / weight) : 0.0f;
      }
      level.coverage[at] = static_cast<float>(covered / (sx.count * sy.count));
    }
  }
}

}  // namespace

int MipLevelCount(std::int32_t width, std::int32_t height) {
  int levels = 1;
  for (std::int32_t size = std::max(width, height); size > 1; size /= 2) ++levels;
  return levels;
}

std::vector<MipLevel> MakeMipLevels(const Texture& texture, bool padded, bool useTeam) {
  std::vector<MipLevel> levels;
  const int count = MipLevelCount(texture.outWidth, texture.outHeight);
  // Level 0's coverage as 0 and 1, so every level reduces alike.
  const std::size_t n = static_cast<std::size_t>(texture.outWidth) * static_cast<std::size_t>(texture.outHeight);
  Texture::Plane base(n);
  for (std::size_t i = 0; i < n; ++i) base[i] = static_cast<double>(texture.weight[i]) > 0.001 ? 1.0f : 0.0f;
  Below below{texture.outWidth, texture.outHeight, {}, base.data()};
  for (int c = 0; c < texture.channels; ++c) {
    below.planes.push_back(const_cast<Texture&>(texture).AccPlane(c).data());
  }
  levels.reserve(static_cast<std::size_t>(std::max(0, count - 1)));
  for (int l = 1; l < count; ++l) {
    MipLevel level;
    level.width = std::max(1, below.width / 2);
    level.height = std::max(1, below.height / 2);
    const std::size_t m = static_cast<std::size_t>(level.width) * static_cast<std::size_t>(level.height);
    level.planes.assign(static_cast<std::size_t>(texture.channels), Texture::Plane(m));
    level.coverage.assign(m, 0.0f);
    Reduce(below, padded, level, useTeam);
    levels.push_back(std::move(level));
    const MipLevel& made = levels.back();
    below = Below{made.width, made.height, {}, made.coverage.data()};
    for (const Texture::Plane& p : made.planes) below.planes.push_back(p.data());
  }
  return levels;
}

}  // namespace texshift
