#include "texel/texel_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace texshift {
namespace {

// Owner keys in the texel plane: the face index, with the top bit set when
// the face only overlaps the texel's square, so that a face holding the
// centre beats any that does not and, among equals, the lowest index wins.
constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;
constexpr std::uint32_t kOverlapOnly = 0x80000000u;

// Lowers *slot to key if key is smaller; safe against other threads doing the
// same, and the final value is the least key whatever the order.
inline void LowerTo(std::uint32_t* slot, std::uint32_t key) {
  std::uint32_t seen = __atomic_load_n(slot, __ATOMIC_RELAXED);
  while (key < seen &&
         !__atomic_compare_exchange_n(slot, &seen, key, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

// Edge function of edge k (corner k to k + 1) at (px, py), signed so that
// the triangle's inside is positive.
inline double EdgeAt(const PixelTriangle& t, int k, double px, double py) {
  const int k1 = k == 2 ? 0 : k + 1;
  const double e = (t.x[k1] - t.x[k]) * (py - t.y[k]) - (t.y[k1] - t.y[k]) * (px - t.x[k]);
  return t.area2 > 0.0 ? e : -e;
}

}  // namespace

PixelTriangle MakePixelTriangle(const MeshView& mesh, std::int32_t f, std::int32_t W, std::int32_t H) {
  PixelTriangle t;
  for (int k = 0; k < 3; ++k) {
    const std::size_t tc = static_cast<std::size_t>(mesh.flatFTC[3 * static_cast<std::size_t>(f) + k]);
    t.x[k] = mesh.flatTC[2 * tc] * W;
    t.y[k] = (1.0 - mesh.flatTC[2 * tc + 1]) * H;
  }
  t.area2 = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
  return t;
}

bool IsUsable(const PixelTriangle& t) {
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(t.x[k]) || !std::isfinite(t.y[k])) return false;
  }
  return t.area2 != 0.0 && std::isfinite(t.area2);
}

bool HoldsCentre(const PixelTriangle& t, std::int32_t x, std::int32_t y) {
  const double px = x + 0.5, py = y + 0.5;
  return EdgeAt(t, 0, px, py) >= 0.0 && EdgeAt(t, 1, px, py) >= 0.0 && EdgeAt(t, 2, px, py) >= 0.0;
}

namespace {

// Texels a side of the blocks MarkCentres settles whole where it can.
constexpr std::int32_t kMarkBlock = 8;

// Marks texel (x, y) when its centre lies in `t`, unless it is marked already.
inline void MarkIfHeld(const PixelTriangle& t, std::int32_t x, std::int32_t y, std::int32_t W,
                       std::uint8_t* inside) {
  // A texel another face marked already is not tested again: over a stack
  // of many layers, each texel would be tested once per layer.
  std::uint8_t* cell = inside + static_cast<std::int64_t>(y) * W + x;
  if (__atomic_load_n(cell, __ATOMIC_RELAXED) == 0 && HoldsCentre(t, x, y)) __atomic_store_n(cell, 1, __ATOMIC_RELAXED);
}

// How the centres of the texel block [x0, x1] × [y0, y1] lie against `t`:
// -1 all outside it, 1 all inside it, 0 either or not known. Each edge
// function is linear, so over the block it is largest and smallest at corner
// centres; `margin` (twice a bound of its rounding error anywhere in the
// block) makes the answer that of HoldsCentre at every texel, not only of
// exact arithmetic.
int BlockSide(const PixelTriangle& t, std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
              double margin) {
  const double px[2] = {x0 + 0.5, x1 + 0.5}, py[2] = {y0 + 0.5, y1 + 0.5};
  bool inside = true;
  for (int k = 0; k < 3; ++k) {
    double lo = EdgeAt(t, k, px[0], py[0]), hi = lo;
    for (int c = 1; c < 4; ++c) {
      const double e = EdgeAt(t, k, px[c & 1], py[c >> 1]);
      lo = std::min(lo, e);
      hi = std::max(hi, e);
    }
    if (hi < -margin) return -1;
    inside = inside && lo > margin;
  }
  return inside ? 1 : 0;
}

}  // namespace

void MarkCentres(const PixelTriangle& t, std::int32_t W, std::int32_t H, std::uint8_t* inside, std::uint8_t* full) {
  const double minX = std::min({t.x[0], t.x[1], t.x[2]}), maxX = std::max({t.x[0], t.x[1], t.x[2]});
  const double minY = std::min({t.y[0], t.y[1], t.y[2]}), maxY = std::max({t.y[0], t.y[1], t.y[2]});
  // Centres x + ½ within [minX, maxX], held inside the texture.
  const double fx0 = std::max(0.0, std::ceil(minX - 0.5)), fx1 = std::min(W - 1.0, std::floor(maxX - 0.5));
  const double fy0 = std::max(0.0, std::ceil(minY - 0.5)), fy1 = std::min(H - 1.0, std::floor(maxY - 0.5));
  if (!(fx0 <= fx1 && fy0 <= fy1)) return;
  const auto x0 = static_cast<std::int32_t>(fx0), x1 = static_cast<std::int32_t>(fx1);
  const auto y0 = static_cast<std::int32_t>(fy0), y1 = static_cast<std::int32_t>(fy1);
  if (std::int64_t{x1 - x0 + 1} * (y1 - y0 + 1) <= 4 * kMarkBlock * kMarkBlock) {
    for (std::int32_t y = y0; y <= y1; ++y) {
      for (std::int32_t x = x0; x <= x1; ++x) MarkIfHeld(t, x, y, W, inside);
    }
    return;
  }
  // A large triangle (a layer of a stack, say) in the texture's blocks:
  // those wholly outside it are passed over, those wholly inside marked
  // without a test each, and then noted full, so that the layers after it
  // pass them over too. An edge function's rounding error is a few units in
  // the last place of products of coordinates no larger than `m`.
  double m = std::max(static_cast<double>(W), static_cast<double>(H)) + 1.0;
  for (int k = 0; k < 3; ++k) m = std::max({m, std::fabs(t.x[k]), std::fabs(t.y[k])});
  const double margin = 1024.0 * std::numeric_limits<double>::epsilon() * m * m;
  const std::int32_t blocksAcross = (W + kMarkBlock - 1) / kMarkBlock;
  for (std::int32_t gy = y0 / kMarkBlock; gy <= y1 / kMarkBlock; ++gy) {
    const std::int32_t by0 = std::max(y0, gy * kMarkBlock), by1 = std::min(y1, gy * kMarkBlock + kMarkBlock - 1);
    for (std::int32_t gx = x0 / kMarkBlock; gx <= x1 / kMarkBlock; ++gx) {
      std::uint8_t* flag = full + static_cast<std::int64_t>(gy) * blocksAcross + gx;
      if (__atomic_load_n(flag, __ATOMIC_RELAXED) != 0) continue;
      const std::int32_t bx0 = std::max(x0, gx * kMarkBlock), bx1 = std::min(x1, gx * kMarkBlock + kMarkBlock - 1);
      const int side = BlockSide(t, bx0, bx1, by0, by1, margin);
      if (side < 0) continue;
      for (std::int32_t y = by0; y <= by1; ++y) {
        for (std::int32_t x = bx0; x <= bx1; ++x) {
          if (side > 0) {
            // Read first: the other threads' layers mark these texels too,
            // and a store would take the cache line from them each time.
            std::uint8_t* cell = inside + static_cast<std::int64_t>(y) * W + x;
            if (__atomic_load_n(cell, __ATOMIC_RELAXED) == 0) __atomic_store_n(cell, 1, __ATOMIC_RELAXED);
          } else {
            MarkIfHeld(t, x, y, W, inside);
          }
        }
      }
      // The whole block of the texture (clipped by its edges) is marked.
      const bool whole = bx0 == gx * kMarkBlock && by0 == gy * kMarkBlock &&
                         bx1 == std::min(W - 1, gx * kMarkBlock + kMarkBlock - 1) &&
                         by1 == std::min(H - 1, gy * kMarkBlock + kMarkBlock - 1);
      if (side > 0 && whole) __atomic_store_n(flag, 1, __ATOMIC_RELAXED);
    }
  }
}

std::size_t MarkBlocks(std::int32_t W, std::int32_t H) {
  return static_cast<std::size_t>((W + kMarkBlock - 1) / kMarkBlock) *
         static_cast<std::size_t>((H + kMarkBlock - 1) / kMarkBlock);
}

void TexelOnFace(const MeshView& mesh, std::int32_t f, std::int32_t W, std::int32_t H,
                 std::int32_t texel, double* a, double* X) {
  const PixelTriangle t = MakePixelTriangle(mesh, f, W, H);
  const std::int32_t x = texel % W, y = texel / W;
  const double px = x + 0.5, py = y + 0.5;
  const double e[3] = {EdgeAt(t, 0, px, py), EdgeAt(t, 1, px, py), EdgeAt(t, 2, px, py)};
  const double sum = e[0] + e[1] + e[2];
  if (e[0] >= 0.0 && e[1] >= 0.0 && e[2] >= 0.0 && sum > 0.0) {
    // Edge k's function measures the weight of the corner opposite it.
    a[2] = e[0] / sum;
    a[0] = e[1] / sum;
    a[1] = e[2] / sum;
  } else {
    // The nearest point of the triangle to the centre lies on an edge.
    double best = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
      const int k1 = k == 2 ? 0 : k + 1;
      const double ex = t.x[k1] - t.x[k], ey = t.y[k1] - t.y[k];
      const double len2 = ex * ex + ey * ey;
      double s = len2 > 0.0 ? ((px - t.x[k]) * ex + (py - t.y[k]) * ey) / len2 : 0.0;
      s = std::min(1.0, std::max(0.0, s));
      const double dx = t.x[k] + s * ex - px, dy = t.y[k] + s * ey - py;
      const double d2 = dx * dx + dy * dy;
      if (d2 < best) {
        best = d2;
        a[k] = 1.0 - s;
        a[k1] = s;
        a[3 - k - k1] = 0.0;
      }
    }
  }
  const double* T0 = FaceCorner(mesh, f, 0);
  const double* T1 = FaceCorner(mesh, f, 1);
  const double* T2 = FaceCorner(mesh, f, 2);
  for (int c = 0; c < 3; ++c) X[c] = (a[0] * T0[c] + a[1] * T1[c]) + a[2] * T2[c];
}

void BuildTexelCoverage(const MeshView& mesh, std::int32_t W, std::int32_t H, TexelCoverage& coverage) {
  const std::int64_t count = static_cast<std::int64_t>(W) * H;
  if (W < 1 || H < 1 || count > std::numeric_limits<std::int32_t>::max()) {
    throw std::runtime_error("texture size out of range for the per-texel transfer");
  }
  coverage.width = W;
  coverage.height = H;
  std::vector<std::uint32_t> owner(static_cast<std::size_t>(count));
  coverage.faceStart.assign(static_cast<std::size_t>(mesh.nF) + 1, 0);
  std::uint32_t* const plane = owner.data();

#pragma omp parallel
  {
#pragma omp for schedule(static)
    for (std::int64_t i = 0; i < count; ++i) plane[i] = kNoOwner;
#pragma omp for schedule(dynamic, 1024)
    for (std::int32_t f = 0; f < mesh.nF; ++f) {
      const PixelTriangle t = MakePixelTriangle(mesh, f, W, H);
      if (!IsUsable(t)) continue;
      const std::uint32_t face = static_cast<std::uint32_t>(f);
      ForEachTexelTouched(t, W, H, [&](std::int32_t x, std::int32_t y, bool centre) {
        LowerTo(plane + static_cast<std::int64_t>(y) * W + x, centre ? face : face | kOverlapOnly);
      });
    }
  }

  // Group the texels by owner, ascending within each face: a count, then a
  // place for each.
  std::int64_t* const start = coverage.faceStart.data();
  for (std::int64_t i = 0; i < count; ++i) {
    if (plane[i] != kNoOwner) ++start[(plane[i] & ~kOverlapOnly) + 1];
  }
  for (std::int32_t f = 0; f < mesh.nF; ++f) start[f + 1] += start[f];
  coverage.texels.resize(static_cast<std::size_t>(start[mesh.nF]));
  std::vector<std::int64_t> next(start, start + mesh.nF);
  for (std::int64_t i = 0; i < count; ++i) {
    if (plane[i] == kNoOwner) continue;
    coverage.texels[static_cast<std::size_t>(next[plane[i] & ~kOverlapOnly]++)] = static_cast<std::int32_t>(i);
  }
}

}  // namespace texshift
