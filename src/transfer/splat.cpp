#include "transfer/splat.hpp"

#include <algorithm>

#include <omp.h>

#include "texture/texture.hpp"

namespace texshift {

void Texture::fill_in_texels(const UVBatches& targetUVBatches, const UVBatches& sourceUVBatches) {
  const std::int32_t W = width, H = height;
  float* aR = accR.data();
  float* aG = accG.data();
  float* aB = accB.data();
  float* wt = weight.data();
  const float* iR = inR.data();
  const float* iG = inG.data();
  const float* iB = inB.data();

  // Splat. Threads own disjoint bands of rows and each one applies, from
  // every sample, only the additions that land in its band: no texel is
  // written by two threads, so no update can be lost and nothing is locked.
#pragma omp parallel
  {
    const int threads = omp_get_num_threads();
    const int t = omp_get_thread_num();
    const std::int32_t rowBegin =
        static_cast<std::int32_t>(static_cast<std::int64_t>(H) * t / threads);
    const std::int32_t rowEnd =
        static_cast<std::int32_t>(static_cast<std::int64_t>(H) * (t + 1) / threads);
    for (int b = 0; b < kBatchCount; ++b) {
      const UVList& tgt = targetUVBatches[b];
      const UVList& src = sourceUVBatches[b];
      const std::size_t n = tgt.size();
      for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t ty = TexelRow(tgt[k].v, H);
        if (ty + 1 < rowBegin || ty - 1 >= rowEnd) continue;
        const std::int32_t tx = TexelColumn(tgt[k].u, W);
        const std::int32_t s = TexelColumn(src[k].u, W) + TexelRow(src[k].v, H) * W;
        const float r = iR[s], g = iG[s], bl = iB[s];
        for (int dx = -1; dx <= 1; ++dx) {
          const std::int32_t x = std::min(std::max(tx + dx, 0), W - 1);
          for (int dy = -1; dy <= 1; ++dy) {
            const std::int32_t y = std::min(std::max(ty + dy, 0), H - 1);
            if (y < rowBegin || y >= rowEnd) continue;
            const std::int32_t i = x + y * W;
            aR[i] += r;
            aG[i] += g;
            aB[i] += bl;
            wt[i] += 1.0f;
          }
        }
      }
    }
  }

  // Normalise: every texel that received an addition becomes the mean.
#pragma omp parallel for schedule(static)
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      const std::int32_t i = x + y * W;
      if (static_cast<double>(wt[i]) > 0.001) {
        aR[i] = aR[i] / wt[i];
        aG[i] = aG[i] / wt[i];
        aB[i] = aB[i] / wt[i];
      }
    }
  }
}

}  // namespace texshift
