#include "sampling/normal_splat.hpp"

#include <algorithm>
#include <cstddef>

#include "mesh/pixel_frame.hpp"
#include "sampling/tile_lookup.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

// One sample's contribution: its target texel (-1: none) and vector.
struct Contribution {
  std::int32_t texel;
  float v[3];
};

// Sample i of batch b re-expressed for `t`: its target texel and the source
// vector at its source texel in the target's frame at the sample.
Contribution Reexpressed(const Texture& t, std::int32_t face, const UVSample& targetUV, const UVSample& sourceUV,
                         const SamplePoint& point, const SplatFrames& frames) {
  Contribution none{-1, {0.0f, 0.0f, 0.0f}};
  if (point.sourceFace < 0 || IsUnmatched(targetUV)) return none;
  std::int32_t row = 0;
  const std::int32_t target = TargetTexel(t, targetUV, row);
  const std::int32_t source = target < 0 ? -1 : SourceTexel(t, sourceUV);
  if (source < 0) return none;
  const std::size_t s = static_cast<std::size_t>(source);
  const Vec3 v{t.inR[s], t.inG[s], t.inB[s]};
  const double sw[3] = {point.source[0], point.source[1], point.source[2]};
  const double tw[3] = {point.target[0], point.target[1], point.target[2]};
  const Vec3 object = TangentToObject(PixelFrame(*frames.source, point.sourceFace, sw, FrameRule::Interpolated), v);
  const Vec3 out = ObjectToTangent(PixelFrame(*frames.target, face, tw, FrameRule::Interpolated), object);
  return Contribution{target, {static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2])}};
}

}  // namespace

void ScatterNormals(Texture* const* textures, int count, std::int32_t firstFace, const UVBatches& targetUVBatches,
                    const UVBatches& sourceUVBatches, const SamplePoints& points, const SplatFrames& frames) {
  std::size_t offset[kBatchCount + 1] = {};
  for (int b = 0; b < kBatchCount; ++b) {
    const std::size_t n = std::min({targetUVBatches[b].size(), sourceUVBatches[b].size(), points[b].size()});
    offset[b + 1] = offset[b] + n;
  }
  std::vector<Contribution> contributions(offset[kBatchCount]);
  for (int k = 0; k < count; ++k) {
    Texture& t = *textures[k];
    // The frames are worked out side by side; the sums are made in one
    // fixed order after, so they do not depend on the thread count.
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < kBatchCount; ++b) {
      for (std::size_t i = 0; i < offset[b + 1] - offset[b]; ++i) {
        contributions[offset[b] + i] =
            Reexpressed(t, firstFace + static_cast<std::int32_t>(i), targetUVBatches[b][i], sourceUVBatches[b][i],
                        points[static_cast<std::size_t>(b)][i], frames);
      }
    }
    float* acc[3] = {t.accR.data(), t.accG.data(), t.accB.data()};
    float* weight = t.weight.data();
    for (const Contribution& c : contributions) {
      if (c.texel < 0) continue;
      for (int p = 0; p < 3; ++p) acc[p][c.texel] += c.v[p];
      weight[c.texel] += 1.0f;
    }
  }
}

}  // namespace texshift
