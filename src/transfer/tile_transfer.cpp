#include "transfer/tile_transfer.hpp"

#include <algorithm>

#include "transfer/splat.hpp"

namespace texshift {

void RestartCorrespondences(const BatchSeeds& seeds, CorrespondenceRun& run) {
  run.engines.assign(kBatchCount, MersenneTwister{});
  for (int b = 0; b < kBatchCount; ++b) SeedMersenneTwister(run.engines[static_cast<std::size_t>(b)], seeds[b]);
  run.nextFace = 0;
}

void MatchAndScatterTile(const Mesh& source, const Mesh& target, CorrespondenceRun& run,
                         const std::vector<std::int32_t>& faceTile, std::int32_t tile,
                         Texture* const* textures, int count, UVBatches& targetUVBatches,
                         UVBatches& sourceUVBatches, const FacesDone& progress) {
  const std::int32_t nF = target.nF;
  const std::int32_t own = static_cast<std::int32_t>(std::count(faceTile.begin(), faceTile.end(), tile));
  const std::size_t longest = static_cast<std::size_t>(std::min(kFacesPerRange, nF));
  for (int b = 0; b < kBatchCount; ++b) {
    targetUVBatches[b].clear();
    sourceUVBatches[b].clear();
    targetUVBatches[b].reserve(longest);
    sourceUVBatches[b].reserve(longest);
  }
  run.faceTile = faceTile.data();
  run.tile = tile;
  ScatterScratch scratch;
  std::int32_t done = 0;
  // The ranges are those of MatchAndScatter, so the additions reach each
  // texel in the same order.
  while (run.nextFace < nF) {
    const std::int32_t begin = run.nextFace;
    const std::int32_t end = begin + std::min(kFacesPerRange, nF - begin);
    const std::int32_t mine = static_cast<std::int32_t>(
        std::count(faceTile.begin() + begin, faceTile.begin() + end, tile));
    if (mine == 0) {
      // Nothing to match or add: only the draws of these faces to pass by.
      for (MersenneTwister& engine : run.engines) SkipMersenneTwister(engine, 2 * static_cast<std::uint64_t>(end - begin));
      run.nextFace = end;
      continue;
    }
    CorrespondFaces(source, target, run, end, targetUVBatches, sourceUVBatches);
    ScatterSamples(textures, count, targetUVBatches, sourceUVBatches, scratch);
    done += mine;
    if (progress) progress(done, own);
    // No face of the tile after this one: the rest need not be drawn.
    if (done == own) break;
  }
  run.faceTile = nullptr;
  run.tile = 0;
}

}  // namespace texshift
