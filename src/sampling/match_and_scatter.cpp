#include "sampling/match_and_scatter.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "common/clocks.hpp"
#include "sampling/splat.hpp"

namespace texshift {

static_assert(kFacesPerRange % kSplatFaceBlock == 0, "ranges end at the splat's face blocks");

void MatchAndScatter(const ScatterJob& job) {
  // The splat adds the samples of kSplatFaceBlock faces at a time in a fixed
  // order; ranges that cut such a block would add a texel's sums in another
  // order, and the results would differ from the whole-list reference in
  // their last bits. A caller's mistake that changes results silently, so it
  // is refused in every build (an exception, not an assert that release
  // builds drop), before any work.
  if (job.facesPerRange <= 0 || job.facesPerRange % kSplatFaceBlock != 0) {
    throw std::invalid_argument("faces per range must be a positive multiple of 128");
  }
  if (job.targetUVBatches == nullptr || job.sourceUVBatches == nullptr) {
    throw std::invalid_argument("the sample lists are missing");
  }
  UVBatches& targetUVBatches = *job.targetUVBatches;
  UVBatches& sourceUVBatches = *job.sourceUVBatches;
  const MeshView& target = job.target;
  TransferTimes spent;
  Clocks start = Now();
  SourceSearch own;
  if (job.search == nullptr) StartSourceSearch(job.source, job.maxDistance, own);
  CorrespondenceRun run;
  StartCorrespondences(job.search != nullptr ? *job.search : own, job.seeds, run);
  // The lists are sized once, for the longest range, on this thread: the
  // ranges reuse the same memory, which is only ever a range's worth.
  const std::size_t longest = static_cast<std::size_t>(std::min(job.facesPerRange, target.nF));
  for (int b = 0; b < kBatchCount; ++b) {
    targetUVBatches[b].clear();
    sourceUVBatches[b].clear();
    targetUVBatches[b].reserve(longest);
    sourceUVBatches[b].reserve(longest);
  }
  ScatterScratch scratch;  // sized by the first range, reused by the rest
  SamplePoints points;
  NormalScratch normalScratch;
  SamplePoints* kept = job.normalCount > 0 ? &points : nullptr;
  SampleDistances distances;
  SampleDistances* measuring = job.measured ? &distances : nullptr;
  while (run.nextFace < target.nF) {
    const std::int32_t end = run.nextFace + std::min(job.facesPerRange, target.nF - run.nextFace);
    const std::int32_t first = run.nextFace;
    std::function<void(std::int32_t)> within;
    if (job.progress) within = [&](std::int32_t done) { job.progress(first + done, target.nF); };
    CorrespondFaces(target, run, end, targetUVBatches, sourceUVBatches, within, kept, measuring);
    if (measuring != nullptr) job.measured(targetUVBatches, distances);
    const Clocks matched = Now();
    spent.correspondenceWall += matched.wall - start.wall;
    spent.correspondenceCpu += matched.cpu - start.cpu;
    ScatterSamples(job.textures, job.count, targetUVBatches, sourceUVBatches, scratch);
    if (kept != nullptr) {
      ScatterNormals(job.normals, job.normalCount, first, targetUVBatches, sourceUVBatches, points, job.frames, normalScratch);
    }
    start = Now();
    spent.scatterWall += start.wall - matched.wall;
    spent.scatterCpu += start.cpu - matched.cpu;
    if (job.progress) job.progress(run.nextFace, target.nF);
  }
  if (job.times != nullptr) *job.times = spent;
}

}  // namespace texshift
