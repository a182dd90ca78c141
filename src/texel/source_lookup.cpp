#include "texel/source_lookup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "texel/texel_coverage.hpp"
#include "texture/half_convert.hpp"

namespace texshift {
namespace {

// How far (in texels) the nearest chart texel is looked for.
constexpr std::int32_t kNearestReach = 16;

// Texel t of channel c of `im`, from whichever plane holds it.
float TexelOf(const SourceImage& im, int c, std::int64_t t) {
  return im.plane[c] != nullptr ? im.plane[c][t] : HalfToFloat(im.halfPlane[c][t]);
}

// The planes of an image as the lookups read them: At(c, t) is texel t of
// channel c as a float. The kind of plane is a type, so that the lookups are
// compiled once per kind and choose none per texel.
struct FloatPlanes {
  const float* const* plane;
  float At(int c, std::int64_t t) const { return plane[c][t]; }
};
struct HalfPlanes {
  const half* const* plane;
  float At(int c, std::int64_t t) const { return HalfToFloat(plane[c][t]); }
};
struct EitherPlanes {
  const SourceImage* image;
  float At(int c, std::int64_t t) const { return TexelOf(*image, c, t); }
};

// Adds the chart texels among the four around (u, v), weighted bilinearly,
// into sum[0 .. channels - 1]; returns the total weight (0 when none of the
// four is a chart texel). u and v must be finite. N is the channel count
// when known at compile time, else 0 (then im.channels).
template <int N, class Planes>
double AddBilinear(const SourceImage& im, const Planes& planes, double u, double v, double* sum) {
  const int channels = N > 0 ? N : im.channels;
  const std::int32_t W = im.width, H = im.height;
  // Held to a little beyond the texture first, so the integers cannot overflow.
  const double px = std::min(W + 1.0, std::max(-2.0, u * W - 0.5));
  const double py = std::min(H + 1.0, std::max(-2.0, (1.0 - v) * H - 0.5));
  const double fx0 = std::floor(px), fy0 = std::floor(py);
  const double tx = px - fx0, ty = py - fy0;
  const std::int32_t x0 = static_cast<std::int32_t>(fx0), y0 = static_cast<std::int32_t>(fy0);
  const std::int32_t xs[2] = {std::min(W - 1, std::max(0, x0)), std::min(W - 1, std::max(0, x0 + 1))};
  const std::int32_t ys[2] = {std::min(H - 1, std::max(0, y0)), std::min(H - 1, std::max(0, y0 + 1))};
  const double wx[2] = {1.0 - tx, tx}, wy[2] = {1.0 - ty, ty};
  const std::uint8_t* const inside = im.mask->inside.data();
  double total = 0.0;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      const std::int64_t t = static_cast<std::int64_t>(ys[j]) * W + xs[i];
      const double w = wx[i] * wy[j];
      if (!inside[t] || !(w > 0.0)) continue;
      total += w;
      for (int c = 0; c < channels; ++c) sum[c] += w * planes.At(c, t);
    }
  }
  return total;
}

// The chart texel whose centre is nearest to (u, v) within kNearestReach
// rings of the texel under it (ties: the first in row order within a ring),
// or that texel itself when there is none. u and v must be finite.
std::int64_t NearestChartTexel(const SourceImage& im, double u, double v) {
  const std::int32_t W = im.width, H = im.height;
  const double px = std::min(W + 1.0, std::max(-1.0, u * W));
  const double py = std::min(H + 1.0, std::max(-1.0, (1.0 - v) * H));
  const std::int32_t cx = std::min(W - 1, std::max(0, static_cast<std::int32_t>(std::floor(px))));
  const std::int32_t cy = std::min(H - 1, std::max(0, static_cast<std::int32_t>(std::floor(py))));
  std::int64_t best = -1;
  double bestD2 = std::numeric_limits<double>::infinity();
  for (std::int32_t r = 0; r <= kNearestReach; ++r) {
    for (std::int32_t y = cy - r; y <= cy + r; ++y) {
      if (y < 0 || y >= H) continue;
      const bool edgeRow = y == cy - r || y == cy + r;
      for (std::int32_t x = cx - r; x <= cx + r; x += edgeRow ? 1 : 2 * r) {
        if (x >= 0 && x < W) {
          const std::int64_t t = static_cast<std::int64_t>(y) * W + x;
          if (im.mask->inside[static_cast<std::size_t>(t)]) {
            const double dx = x + 0.5 - px, dy = y + 0.5 - py;
            const double d2 = dx * dx + dy * dy;
            if (d2 < bestD2) {
              bestD2 = d2;
              best = t;
            }
          }
        }
        if (r == 0) break;
      }
    }
    // Texels of the next ring lie at least r + ½ away along one axis.
    if (best >= 0 && bestD2 <= (r + 0.5) * (r + 0.5)) break;
  }
  return best >= 0 ? best : static_cast<std::int64_t>(cy) * W + cx;
}

}  // namespace

void BuildChartMask(const MeshView& mesh, std::int32_t W, std::int32_t H, ChartMask& mask) {
  mask.width = W;
  mask.height = H;
  mask.inside.assign(static_cast<std::size_t>(W) * static_cast<std::size_t>(H), 0);
  std::uint8_t* const inside = mask.inside.data();
  std::vector<std::uint8_t> blocks(MarkBlocks(W, H), 0);
  std::uint8_t* const full = blocks.data();
#pragma omp parallel for schedule(dynamic, 1024)
  for (std::int32_t f = 0; f < mesh.nF; ++f) {
    const PixelTriangle t = MakePixelTriangle(mesh, f, W, H);
    if (!IsUsable(t)) continue;
    MarkCentres(t, W, H, inside, full);
  }
}

int FootprintLookups(const SourceImage& image, const double* J) {
  const double W = image.width, H = image.height;
  const double along = std::hypot(J[0] * W, J[2] * H), across = std::hypot(J[1] * W, J[3] * H);
  const double footprint = std::max(along, across);
  if (!(footprint > 1.5)) return 1;  // NaN included
  if (footprint >= kMaxFootprintLookups) return kMaxFootprintLookups;
  return static_cast<int>(std::ceil(footprint));
}


SourceImage SourceImageOf(const Texture& texture, int channels, const Texture::TileExtent& extent,
                          const ChartMask& mask) {
  SourceImage image;
  image.channels = channels;
  image.width = extent.width;
  image.height = extent.height;
  image.mask = &mask;
  const std::size_t offset = static_cast<std::size_t>(extent.start);
  bool floats = true, halves = true;
  for (int c = 0; c < channels; ++c) {
    // InputPlanes only hands out the planes' addresses; it changes nothing.
    const Texture::InputPlane in = const_cast<Texture&>(texture).InputPlanes(c);
    image.plane[c] = in.floats != nullptr ? in.floats + offset : nullptr;
    image.halfPlane[c] = in.halves != nullptr ? in.halves + offset : nullptr;
    floats = floats && image.plane[c] != nullptr;
    halves = halves && image.plane[c] == nullptr && image.halfPlane[c] != nullptr;
  }
  image.kind = floats ? PlaneKind::kFloat : halves ? PlaneKind::kHalf : PlaneKind::kEither;
  return image;
}

void MakeFootprint(const double* J, int k, Footprint& footprint) {
  footprint.k = k;
  if (k == 1) return;
  for (int j = 0; j < k; ++j) {
    const double oy = (j + 0.5) / k - 0.5;
    for (int i = 0; i < k; ++i) {
      const double ox = (i + 0.5) / k - 0.5;
      footprint.du[j * k + i] = J[0] * ox + J[1] * oy;
      footprint.dv[j * k + i] = J[2] * ox + J[3] * oy;
    }
  }
}

namespace {

// LookupColour once the kind of plane and, where N > 0, the channel count
// are known; u and v finite. The sums run in the same order whatever N.
template <int N, class Planes>
bool LookupWith(const SourceImage& image, const Planes& planes, double u, double v, const Footprint& footprint,
                float* colour) {
  const int channels = N > 0 ? N : image.channels;
  // Only the first `channels` entries are used, each set to zero first.
  double sum[kMaxChannels];
  std::fill(sum, sum + channels, 0.0);
  if (footprint.k > 1) {
    double mean[kMaxChannels];
    std::fill(mean, mean + channels, 0.0);
    int used = 0;
    for (int p = 0; p < footprint.k * footprint.k; ++p) {
      const double su = u + footprint.du[p], sv = v + footprint.dv[p];
      if (!std::isfinite(su) || !std::isfinite(sv)) continue;
      double part[kMaxChannels];
      std::fill(part, part + channels, 0.0);
      const double w = AddBilinear<N>(image, planes, su, sv, part);
      if (!(w > 0.0)) continue;
      for (int c = 0; c < channels; ++c) mean[c] += part[c] / w;
      ++used;
    }
    if (used > 0) {
      for (int c = 0; c < channels; ++c) colour[c] = static_cast<float>(mean[c] / used);
      return true;
    }
  }
  const double w = AddBilinear<N>(image, planes, u, v, sum);
  if (w > 0.0) {
    for (int c = 0; c < channels; ++c) colour[c] = static_cast<float>(sum[c] / w);
    return true;
  }
  const std::int64_t t = NearestChartTexel(image, u, v);
  for (int c = 0; c < channels; ++c) colour[c] = planes.At(c, t);
  return true;
}

// LookupWith for the channel count of `image`, fixed for the common ones.
template <class Planes>
bool LookupByChannels(const SourceImage& image, const Planes& planes, double u, double v,
                      const Footprint& footprint, float* colour) {
  switch (image.channels) {
    case 1: return LookupWith<1>(image, planes, u, v, footprint, colour);
    case 3: return LookupWith<3>(image, planes, u, v, footprint, colour);
    case 4: return LookupWith<4>(image, planes, u, v, footprint, colour);
    default: return LookupWith<0>(image, planes, u, v, footprint, colour);
  }
}

}  // namespace

bool LookupColour(const SourceImage& image, double u, double v, const Footprint& footprint, float* colour) {
  if (!std::isfinite(u) || !std::isfinite(v)) return false;
  switch (image.kind) {
    case PlaneKind::kFloat: return LookupByChannels(image, FloatPlanes{image.plane}, u, v, footprint, colour);
    case PlaneKind::kHalf: return LookupByChannels(image, HalfPlanes{image.halfPlane}, u, v, footprint, colour);
    case PlaneKind::kEither: break;
  }
  return LookupWith<0>(image, EitherPlanes{&image}, u, v, footprint, colour);
}

}  // namespace texshift
