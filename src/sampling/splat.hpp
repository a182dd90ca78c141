#pragma once
#include <cstdint>
#include <vector>

#include "common/narrow.hpp"
#include "common/uv_sample.hpp"
#include "common/wrap_mode.hpp"

namespace texshift {

// Column of the texel under u in a texture W wide (W ≥ 1): u rounded to float
// times W in float, truncated toward zero (NaN or beyond int range → 0), then
// held to [0, W - 1] (ClampIndex, the rule of an axis held at the edge).
inline std::int32_t TexelColumn(double u, std::int32_t W) {
  return ClampIndex(NarrowToFloat(u) * static_cast<float>(W), W);
}

// Row of the texel under v in a texture H high (H ≥ 1; v runs upward, row 0
// is the top): (1 - v rounded to float) times H in double, truncated toward
// zero (NaN or beyond int range → 0), then held to [0, H - 1] (ClampIndex).
inline std::int32_t TexelRow(double v, std::int32_t H) {
  return ClampIndex((1.0 - static_cast<double>(NarrowToFloat(v))) * static_cast<double>(H), H);
}

struct Texture;

// Faces whose samples the splat adds together, in a fixed order: ranges of
// faces splatted one after another give the whole lists' sums only when they
// are cut at multiples of it.
constexpr std::int32_t kSplatFaceBlock = 128;

// Most textures one splat takes.
constexpr int kMaxSplatTextures = 64;

// Working space of ScatterSamples: each call sizes it for its lists, growing
// it when they are longer than any before, so a caller that scatters many
// sets of samples through one scratch allocates only for the first. Starts
// empty; nothing in it outlives a call.
struct ScatterScratch {
  // The rows a face's samples reach in the target texture, lowest and
  // highest (lo > hi when none).
  struct RowRange {
    std::int32_t lo, hi;
  };
  // A sample's target and source texels, as indices into the planes.
  struct TexelPair {
    std::int32_t target, source;
  };
  // Rows [begin, end) of the texture.
  struct Band {
    std::int32_t begin, end;
  };
  std::vector<RowRange> ranges;          // one per entry of the lists
  std::vector<TexelPair> pairs;          // kBatchCount × the longest list
  std::vector<std::int64_t> histograms;  // samples per block of rows, per thread
  std::vector<Band> bands;               // one per thread
};

// The splat (the reference FillInTexels, reference_splat.hpp) in two
// halves, for samples that arrive in several sets: each
// ScatterSamples call adds every sample pair of the lists once, at its target
// texel (accumulators and the count of each size's first texture only); one
// FinishTexels call at the end spreads those sums over the 3 × 3 blocks,
// normalises, and gives every texture its count plane. Same requirements as
// FillInTexels, and the same `textures` in the same order for every call.
// Throws std::bad_alloc (before any texel is touched) when `scratch` cannot
// grow, std::invalid_argument for more than kMaxSplatTextures textures.
void ScatterSamples(Texture* const* textures, int count, const UVBatches& targetUVBatches,
                    const UVBatches& sourceUVBatches, ScatterScratch& scratch);
void FinishTexels(Texture* const* textures, int count);

}  // namespace texshift
