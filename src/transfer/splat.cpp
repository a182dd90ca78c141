#include "transfer/splat.hpp"

#include <algorithm>
#include <vector>

#include <omp.h>

#include "texture/texture.hpp"

namespace texshift {
namespace {

// Rows [begin, end) of an H-row texture that thread t of n owns.
struct Band {
  std::int32_t begin, end;
};

Band BandOf(std::int32_t H, int t, int n) {
  return {static_cast<std::int32_t>(static_cast<std::int64_t>(H) * t / n),
          static_cast<std::int32_t>(static_cast<std::int64_t>(H) * (t + 1) / n)};
}

// In place along one row: out[x] = in[x - 1] + in[x] + in[x + 1], with indices
// held inside the row. This is how a 3-wide block, limited to the texture,
// spreads the sums that landed on each texel. `tmp` holds W floats.
void BoxRow(float* row, std::int32_t W, float* tmp) {
  std::copy(row, row + W, tmp);
  for (std::int32_t x = 0; x < W; ++x) {
    row[x] = tmp[x > 0 ? x - 1 : 0] + tmp[x] + tmp[x < W - 1 ? x + 1 : W - 1];
  }
}

// The textures splatted together: all of one size, sharing one count plane
// (the first texture's weight).
struct SplatGroup {
  Texture* textures[3];
  int count = 0;
};

template <int N>
void ScatterBand(const SplatGroup& g, Band band, const UVBatches& targetUVBatches,
                 const UVBatches& sourceUVBatches) {
  const std::int32_t W = g.textures[0]->width, H = g.textures[0]->height;
  float* acc[N][3];
  const float* in[N][3];
  for (int k = 0; k < N; ++k) {
    Texture& t = *g.textures[k];
    acc[k][0] = t.accR.data(), acc[k][1] = t.accG.data(), acc[k][2] = t.accB.data();
    in[k][0] = t.inR.data(), in[k][1] = t.inG.data(), in[k][2] = t.inB.data();
  }
  float* count = g.textures[0]->weight.data();
  const UVSample* tgt[kBatchCount];
  const UVSample* src[kBatchCount];
  std::size_t n[kBatchCount];
  std::size_t longest = 0;
  for (int b = 0; b < kBatchCount; ++b) {
    tgt[b] = targetUVBatches[b].data();
    src[b] = sourceUVBatches[b].data();
    n[b] = std::min(targetUVBatches[b].size(), sourceUVBatches[b].size());
    longest = std::max(longest, n[b]);
  }
  // Entry j of every batch belongs to target face j: taking them together
  // keeps each face's samples, which land close to one another, together.
  for (std::size_t j = 0; j < longest; ++j) {
    for (int b = 0; b < kBatchCount; ++b) {
      if (j >= n[b]) continue;
      const std::int32_t ty = TexelRow(tgt[b][j].v, H);
      if (ty < band.begin || ty >= band.end) continue;
      const std::int32_t t = TexelColumn(tgt[b][j].u, W) + ty * W;
      const std::int32_t s = TexelColumn(src[b][j].u, W) + TexelRow(src[b][j].v, H) * W;
      for (int k = 0; k < N; ++k) {
        acc[k][0][t] += in[k][0][s];
        acc[k][1][t] += in[k][1][s];
        acc[k][2][t] += in[k][2][s];
      }
      count[t] += 1.0f;
    }
  }
}

// Splats all samples into every texture of the group and normalises them.
//
// Each sample adds its source colour to the 3 × 3 block around its target
// texel, limited to the texture. The same sums come out of adding each sample
// once, at its target texel, and then spreading every texel's sum over its
// own block: a separable pass of three taps along rows and along columns.
// That is nine times fewer scattered additions. Threads own disjoint bands of
// rows, so no texel is written by two threads and no update can be lost.
void SplatTogether(const SplatGroup& g, const UVBatches& targetUVBatches,
                   const UVBatches& sourceUVBatches) {
  const std::int32_t W = g.textures[0]->width, H = g.textures[0]->height;
  // The planes to spread: every colour accumulator and the shared count.
  std::vector<float*> planes;
  for (int k = 0; k < g.count; ++k) {
    planes.push_back(g.textures[k]->accR.data());
    planes.push_back(g.textures[k]->accG.data());
    planes.push_back(g.textures[k]->accB.data());
  }
  float* count = g.textures[0]->weight.data();
  planes.push_back(count);
  const std::size_t P = planes.size();
  const int maxThreads = omp_get_max_threads();
  // Per-thread buffers, allocated here so the parallel region never allocates:
  // a scratch row, per plane the rows just above and below the band, and a
  // rolling pair of rows for the column pass.
  const std::size_t perThread = static_cast<std::size_t>(W) * (3 + 2 * P);
  std::vector<float> buffers(perThread * static_cast<std::size_t>(maxThreads));

#pragma omp parallel num_threads(maxThreads)
  {
    const int threads = omp_get_num_threads();
    const int t = omp_get_thread_num();
    const Band band = BandOf(H, t, threads);
    float* tmp = buffers.data() + perThread * static_cast<std::size_t>(t);
    float* above = tmp + W;
    float* below = above + static_cast<std::size_t>(W) * P;
    float* prev = below + static_cast<std::size_t>(W) * P;
    float* cur = prev + W;

    switch (g.count) {
      case 1: ScatterBand<1>(g, band, targetUVBatches, sourceUVBatches); break;
      case 2: ScatterBand<2>(g, band, targetUVBatches, sourceUVBatches); break;
      default: ScatterBand<3>(g, band, targetUVBatches, sourceUVBatches); break;
    }
    for (float* plane : planes) {
      for (std::int32_t y = band.begin; y < band.end; ++y) BoxRow(plane + static_cast<std::size_t>(y) * W, W, tmp);
    }
#pragma omp barrier
    // The neighbours' rows next to the band, as they are before anyone's
    // column pass changes them.
    const bool hasBand = band.begin < band.end;
    if (hasBand) {
      for (std::size_t p = 0; p < P; ++p) {
        if (band.begin > 0) std::copy_n(planes[p] + static_cast<std::size_t>(band.begin - 1) * W, W, above + p * W);
        if (band.end < H) std::copy_n(planes[p] + static_cast<std::size_t>(band.end) * W, W, below + p * W);
      }
    }
#pragma omp barrier
    if (hasBand) {
      for (std::size_t p = 0; p < P; ++p) {
        float* plane = planes[p];
        float* first = plane + static_cast<std::size_t>(band.begin) * W;
        // Beyond the top and bottom edges the edge row repeats itself.
        std::copy_n(band.begin > 0 ? above + p * W : first, W, prev);
        std::copy_n(first, W, cur);
        for (std::int32_t y = band.begin; y < band.end; ++y) {
          float* row = plane + static_cast<std::size_t>(y) * W;
          const float* next = y + 1 < band.end ? row + W : (y + 1 < H ? below + p * W : cur);
          for (std::int32_t x = 0; x < W; ++x) row[x] = prev[x] + cur[x] + next[x];
          std::swap(prev, cur);
          if (y + 1 < band.end) std::copy_n(row + W, W, cur);
        }
      }
      // Normalise: every texel that received an addition becomes the mean.
      for (std::int32_t y = band.begin; y < band.end; ++y) {
        for (std::int32_t x = 0; x < W; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * W + x;
          if (static_cast<double>(count[i]) > 0.001) {
            for (std::size_t p = 0; p + 1 < P; ++p) planes[p][i] = planes[p][i] / count[i];
          }
        }
      }
      for (int k = 1; k < g.count; ++k) {
        const std::size_t from = static_cast<std::size_t>(band.begin) * W;
        const std::size_t to = static_cast<std::size_t>(band.end) * W;
        std::copy(count + from, count + to, g.textures[k]->weight.data() + from);
      }
    }
  }
}

}  // namespace

void Texture::fill_in_texels(const UVBatches& targetUVBatches, const UVBatches& sourceUVBatches) {
  Texture* self = this;
  FillInTexels(&self, 1, targetUVBatches, sourceUVBatches);
}

void FillInTexels(Texture* const* textures, int count, const UVBatches& targetUVBatches,
                  const UVBatches& sourceUVBatches) {
  // Textures of one size are splatted in one pass over the samples.
  bool done[3] = {false, false, false};
  for (int i = 0; i < count; ++i) {
    if (done[i]) continue;
    SplatGroup g;
    for (int k = i; k < count; ++k) {
      if (!done[k] && textures[k]->width == textures[i]->width &&
          textures[k]->height == textures[i]->height) {
        g.textures[g.count++] = textures[k];
        done[k] = true;
      }
    }
    SplatTogether(g, targetUVBatches, sourceUVBatches);
  }
}

}  // namespace texshift
