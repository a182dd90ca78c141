#pragma once
// Where a UV lands in a texture whose UVs may leave the unit square: tiles of
// a tile set, tiles of a tiled result, or a repeating (wrapped) texture. Each
// rule is the classic texel rule (TexelColumn, TexelRow) where that one holds
// at all; the tile rules read a UV's tile from ⌊u⌋, ⌊v⌋ of its single
// precision value and its texel from the same products the classic rule forms,
// offset by the tile, so a tile's texels are exactly those of the same tile
// cut from one atlas of all tiles (for atlases of 2^k tiles a side).
#include <cmath>
#include <cstdint>

#include "common/narrow.hpp"
#include "common/uv_sample.hpp"
#include "common/wrap_mode.hpp"
#include "texture/texture.hpp"
#include "texture/udim.hpp"
#include "sampling/splat.hpp"

namespace texshift {

// Whether `t` uses the classic rule for both its source and target texels.
inline bool PlainAddressing(const Texture& t) {
  return t.tileNumbers.empty() && !Repeats(t.wrapIn) && !Repeats(t.wrapOut) && t.outTile == 0;
}

// Whether the texels of `a` and `b` are found alike for every UV pair, given
// equal sizes (so that they can share one pass over the samples).
inline bool SameAddressing(const Texture& a, const Texture& b) {
  if (a.wrapIn != b.wrapIn || a.wrapOut != b.wrapOut || a.outTile != b.outTile ||
      a.tileNumbers != b.tileNumbers) {
    return false;
  }
  for (std::size_t k = 0; k < a.tileExtents.size() && k < b.tileExtents.size(); ++k) {
    const Texture::TileExtent &x = a.tileExtents[k], &y = b.tileExtents[k];
    if (x.width != y.width || x.height != y.height || x.start != y.start) return false;
  }
  return a.tileExtents.size() == b.tileExtents.size();
}

// Column and row of (u, v) in a texture W × H addressed by `modes`, each
// axis by its mode's rule (AxisIndex) on the classic rule's products (u and
// 1 - v rounded to float, u's product in float, v's in double): an axis held
// at the edge gives TexelColumn, TexelRow exactly.
inline void WrappedTexel(const WrapModes& modes, const UVSample& uv, std::int32_t W, std::int32_t H,
                         std::int32_t& x, std::int32_t& y) {
  x = AxisIndex(modes.u, NarrowToFloat(uv.u) * static_cast<float>(W), W);
  y = AxisIndex(modes.v, (1.0 - static_cast<double>(NarrowToFloat(uv.v))) * H, H);
}

// Column and row of (u, v) in tile (tu, tv) of tiles W × H, or false when the
// UV is not in that tile (⌊u⌋, ⌊v⌋ of its floats differ, or it is not finite).
inline bool TileTexel(const UVSample& uv, std::int32_t tu, std::int32_t tv, std::int32_t W, std::int32_t H,
                      std::int32_t& x, std::int32_t& y) {
  const float fu = NarrowToFloat(uv.u), fv = NarrowToFloat(uv.v);
  if (!(fu >= static_cast<float>(tu) && fu < static_cast<float>(tu + 1) && fv >= static_cast<float>(tv) &&
        fv < static_cast<float>(tv + 1))) {
    return false;
  }
  // fu·W in float is at least tu·W; rounding may carry it up to (tu + 1)·W.
  x = static_cast<std::int32_t>(fu * static_cast<float>(W)) - tu * W;
  if (x > W - 1) x = W - 1;
  // (1 + tv - fv) is exact and lies in (0, 1]; at fv = tv the row is H.
  y = static_cast<std::int32_t>((1.0 + tv - static_cast<double>(fv)) * H);
  if (y > H - 1) y = H - 1;
  return true;
}

// The texel of `t`'s result (outWidth × outHeight) a sample with target UV
// `uv` adds to, as an index, with its row in `row`; -1 when the sample is
// dropped (outside the result's tile, or, for a repeating result, beyond
// [0, 1] along an axis held at the edge).
inline std::int32_t TargetTexel(const Texture& t, const UVSample& uv, std::int32_t& row) {
  const std::int32_t W = t.outWidth, H = t.outHeight;
  std::int32_t x = 0;
  if (t.outTile != 0) {
    const std::int32_t number = t.outTile - 1001;
    if (!TileTexel(uv, number % 10, number / 10, W, H, x, row)) return -1;
  } else if (Repeats(t.wrapOut)) {
    // An axis held at the edge of a repeating result paints nothing beyond
    // it, as the per-texel method's repeated target layout does not.
    const float fu = NarrowToFloat(uv.u), fv = NarrowToFloat(uv.v);
    if ((t.wrapOut.u == WrapMode::ClampToEdge && !(fu >= 0.0f && fu <= 1.0f)) ||
        (t.wrapOut.v == WrapMode::ClampToEdge && !(fv >= 0.0f && fv <= 1.0f))) {
      return -1;
    }
    WrappedTexel(t.wrapOut, uv, W, H, x, row);
  } else {
    x = TexelColumn(uv.u, W);
    row = TexelRow(uv.v, H);
  }
  return x + row * W;
}

// The texel of `t`'s input planes a sample with source UV `uv` reads, as an
// index; -1 when it reads nothing (its tile is not in the tile set).
inline std::int32_t SourceTexel(const Texture& t, const UVSample& uv) {
  if (!t.tileNumbers.empty()) {
    const std::int32_t tile = TileOfUV(NarrowToFloat(uv.u), NarrowToFloat(uv.v));
    const std::int32_t k = tile == 0 ? -1 : t.tileSlot[tile - 1001];
    std::int32_t x = 0, y = 0;
    if (k < 0) return -1;
    const Texture::TileExtent& e = t.tileExtents[static_cast<std::size_t>(k)];
    if (!TileTexel(uv, TileColumn(tile), TileRow(tile), e.width, e.height, x, y)) return -1;
    // The tiles together hold at most 2^31 - 1 texels.
    return static_cast<std::int32_t>(e.start + x + static_cast<std::int64_t>(y) * e.width);
  }
  const std::int32_t W = t.width, H = t.height;
  if (Repeats(t.wrapIn)) {
    std::int32_t x = 0, y = 0;
    WrappedTexel(t.wrapIn, uv, W, H, x, y);
    return x + y * W;
  }
  return TexelColumn(uv.u, W) + TexelRow(uv.v, H) * W;
}

}  // namespace texshift
