#include "sampling/tile_match.hpp"

#include <algorithm>
#include <stdexcept>

#include "sampling/splat.hpp"

namespace texshift {

void MatchAndScatterTile(const ScatterJob& job, CorrespondenceRun& run, const std::vector<std::int32_t>& faceTile,
                         std::int32_t tile) {
  // As MatchAndScatter refuses them, and for the same reason.
  if (job.facesPerRange <= 0 || job.facesPerRange % kSplatFaceBlock != 0 || job.targetUVBatches == nullptr ||
      job.sourceUVBatches == nullptr || job.search == nullptr) {
    throw std::invalid_argument("a tile's job needs its ranges, its lists and a started search");
  }
  UVBatches& targetUVBatches = *job.targetUVBatches;
  UVBatches& sourceUVBatches = *job.sourceUVBatches;
  const std::int32_t nF = job.target.nF;
  const std::int32_t own = static_cast<std::int32_t>(std::count(faceTile.begin(), faceTile.end(), tile));
  const std::size_t longest = static_cast<std::size_t>(std::min(job.facesPerRange, nF));
  for (int b = 0; b < kBatchCount; ++b) {
    targetUVBatches[b].clear();
    sourceUVBatches[b].clear();
    targetUVBatches[b].reserve(longest);
    sourceUVBatches[b].reserve(longest);
  }
  run.faceTile = faceTile.data();
  run.tile = tile;
  ScatterScratch scratch;
  SamplePoints points;
  NormalScratch normalScratch;
  SamplePoints* kept = job.normalCount > 0 ? &points : nullptr;
  SampleDistances distances;
  SampleDistances* measuring = job.measured ? &distances : nullptr;
  std::int32_t done = 0;
  // The ranges are those of MatchAndScatter, so the additions reach each
  // texel in the same order.
  while (run.nextFace < nF) {
    const std::int32_t begin = run.nextFace;
    const std::int32_t end = begin + std::min(job.facesPerRange, nF - begin);
    const std::int32_t mine = static_cast<std::int32_t>(
        std::count(faceTile.begin() + begin, faceTile.begin() + end, tile));
    if (mine == 0) {
      // Nothing to match or add: only the draws of these faces to pass by.
      for (MersenneTwister& engine : run.engines) SkipMersenneTwister(engine, 2 * static_cast<std::uint64_t>(end - begin));
      run.nextFace = end;
      continue;
    }
    CorrespondFaces(job.target, run, end, targetUVBatches, sourceUVBatches, {}, kept, measuring);
    if (measuring != nullptr) job.measured(targetUVBatches, distances);
    ScatterSamples(job.textures, job.count, targetUVBatches, sourceUVBatches, scratch);
    if (kept != nullptr) {
      ScatterNormals(job.normals, job.normalCount, begin, targetUVBatches, sourceUVBatches, points, job.frames, normalScratch);
    }
    done += mine;
    if (job.progress) job.progress(done, own);
    // No face of the tile after this one: the rest need not be drawn.
    if (done == own) break;
  }
  run.faceTile = nullptr;
  run.tile = 0;
}

}  // namespace texshift
