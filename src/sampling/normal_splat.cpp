#include "sampling/normal_splat.hpp"

#include <algorithm>
#include <cstddef>

#include <omp.h>

#include "mesh/pixel_frame.hpp"
#include "sampling/tile_lookup.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

using Contribution = NormalScratch::Contribution;

// A sample re-expressed for `t`: its target texel and the source vector at
// its source texel in the target's frame at the sample (face `face`).
Contribution Reexpressed(const Texture& t, std::int32_t face, const UVSample& targetUV, const UVSample& sourceUV,
                         const SamplePoint& point, const SplatFrames& frames) {
  Contribution none{-1, {0.0f, 0.0f, 0.0f}};
  if (point.sourceFace < 0 || IsUnmatched(targetUV)) return none;
  std::int32_t row = 0;
  const std::int32_t target = TargetTexel(t, targetUV, row);
  const std::int32_t source = target < 0 ? -1 : SourceTexel(t, sourceUV);
  if (source < 0) return none;
  const std::size_t s = static_cast<std::size_t>(source);
  const double sw[3] = {point.source[0], point.source[1], point.source[2]};
  const double tw[3] = {point.target[0], point.target[1], point.target[2]};
  const Vec3 out = Reexpress(PixelFrame(*frames.source, point.sourceFace, sw, FrameRule::Interpolated),
                             PixelFrame(*frames.target, face, tw, FrameRule::Interpolated),
                             Vec3{t.inR[s], t.inG[s], t.inB[s]});
  return Contribution{target, {static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2])}};
}

}  // namespace

void ScatterNormals(Texture* const* textures, int count, std::int32_t firstFace, const UVBatches& targetUVBatches,
                    const UVBatches& sourceUVBatches, const SamplePoints& points, const SplatFrames& frames,
                    NormalScratch& scratch) {
  // Every list holds one entry per face of the range.
  std::size_t faces = targetUVBatches[0].size();
  for (int b = 0; b < kBatchCount; ++b) {
    faces = std::min({faces, targetUVBatches[b].size(), sourceUVBatches[b].size(), points[b].size()});
  }
  // Blocks of neighbouring faces, every batch's samples of a block
  // together: they read and write neighbouring texels, which stay in cache.
  // The contributions are kept face by face, every batch's sample of a face
  // together, for the same reason.
  const std::size_t total = faces * kBatchCount;
  std::vector<Contribution>& contributions = scratch.contributions;
  if (contributions.size() < total) contributions.resize(total);
  Contribution* const all = contributions.data();
  const std::int64_t blocks = static_cast<std::int64_t>((faces + 63) / 64);
  for (int k = 0; k < count; ++k) {
    Texture& t = *textures[k];
    float* acc[3] = {t.accR.data(), t.accG.data(), t.accB.data()};
    float* weight = t.weight.data();
    const std::int64_t texels = static_cast<std::int64_t>(t.outWidth) * t.outHeight;
#pragma omp parallel
    {
#pragma omp for schedule(dynamic, 4)
      for (std::int64_t block = 0; block < blocks; ++block) {
        const std::size_t end = std::min(faces, static_cast<std::size_t>(block + 1) * 64);
        for (int b = 0; b < kBatchCount; ++b) {
          for (std::size_t i = static_cast<std::size_t>(block) * 64; i < end; ++i) {
            all[i * kBatchCount + static_cast<std::size_t>(b)] =
                Reexpressed(t, firstFace + static_cast<std::int32_t>(i), targetUVBatches[b][i], sourceUVBatches[b][i],
                            points[static_cast<std::size_t>(b)][i], frames);
          }
        }
      }
      // Each thread adds what lands in its own band of texels, in the list's
      // order: the sums do not depend on the thread count.
      const int threads = omp_get_num_threads(), me = omp_get_thread_num();
      const std::int64_t from = texels * me / threads, to = texels * (me + 1) / threads;
      for (std::size_t i = 0; i < total; ++i) {
        const Contribution& c = all[i];
        if (c.texel < from || c.texel >= to) continue;
        for (int p = 0; p < 3; ++p) acc[p][c.texel] += c.v[p];
        weight[c.texel] += 1.0f;
      }
    }
  }
}

}  // namespace texshift
