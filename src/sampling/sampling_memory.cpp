#include "sampling/sampling_memory.hpp"

#include <algorithm>

#include "common/uv_sample.hpp"
#include "sampling/correspondence.hpp"
#include "sampling/match_and_scatter.hpp"
#include "sampling/splat.hpp"
#include "search/search_memory.hpp"

namespace texshift {

std::uint64_t SamplingPeakBytes(std::int64_t sourceVertices, std::int64_t sourceFaces,
                                std::int64_t targetFaces, const ResultShape* shapes, int count,
                                int threads) {
  const auto T = static_cast<std::uint64_t>(std::max(threads, 1));
  const std::uint64_t tree = SourceSearchBytes(sourceVertices, sourceFaces);
  const std::uint64_t engines = kBatchCount * sizeof(MersenneTwister);
  // One range of samples: the lists, each face's rows and each sample's
  // texel pair, the row histograms.
  const auto range = static_cast<std::uint64_t>(std::min<std::int64_t>(
      std::max<std::int64_t>(targetFaces, 0), kFacesPerRange));
  const std::uint64_t lists = 2 * kBatchCount * range * sizeof(UVSample);
  const std::uint64_t scratch = range * sizeof(ScatterScratch::RowRange) +
                                kBatchCount * range * sizeof(ScatterScratch::TexelPair) +
                                4096 * T * sizeof(std::int64_t);
  // The spread pass goes size by size: per thread, three rows and two rows of
  // every plane of the textures of that size.
  std::uint64_t spread = 0;
  for (int i = 0; i < count; ++i) {
    std::uint64_t planes = 1;
    for (int k = 0; k < count; ++k) {
      if (shapes[k].width == shapes[i].width && shapes[k].height == shapes[i].height) {
        planes += static_cast<std::uint64_t>(shapes[k].channels);
      }
    }
    const auto W = static_cast<std::uint64_t>(std::max<std::int64_t>(shapes[i].width, 0));
    spread = std::max(spread, W * (3 + 2 * planes) * sizeof(float) * T);
  }
  return tree + engines + lists + scratch + spread;
}

std::uint64_t NormalSplatBytes(std::int64_t targetFaces) {
  const auto faces = static_cast<std::uint64_t>(std::min<std::int64_t>(std::max<std::int64_t>(targetFaces, 0), kFacesPerRange));
  return faces * kBatchCount * (sizeof(SamplePoint) + sizeof(NormalScratch::Contribution));
}

}  // namespace texshift
