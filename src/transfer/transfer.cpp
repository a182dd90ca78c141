/*
 * Alternates matching and splatting over consecutive ranges of target faces, so the batch lists
 * hold one range of samples at a time. The run carries the random engines and nextFace from one
 * range to the next, which makes the ranges continue a single sequence and ties them to ascending
 * order.
 */
#include "transfer/transfer.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include "common/clocks.hpp"
#include "transfer/splat.hpp"

namespace texshift {
namespace {

}  // namespace

void MatchAndScatter(const Mesh& source, const Mesh& target, const BatchSeeds& seeds,
                     Texture* const* textures, int count, UVBatches& targetUVBatches,
                     UVBatches& sourceUVBatches, std::int32_t facesPerRange,
                     TransferTimes* times, const FacesDone& progress, double maxDistance) {
  // With zero or less, a range would never move forward and the loop below would not end.
  if (facesPerRange <= 0) throw std::invalid_argument("faces per range must be positive");
  TransferTimes spent;
  // The clock starts before the tree is built, so that cost counts as matching time.
  Clocks start = Now();
  CorrespondenceRun run;
  StartCorrespondences(source, seeds, run);
  run.maxDistance = maxDistance;
  // The lists are sized once, for the longest range, on this thread: the
  // ranges reuse the same memory, which is only ever a range's worth.
  const std::size_t longest = static_cast<std::size_t>(std::min(facesPerRange, target.nF));
  for (int b = 0; b < kBatchCount; ++b) {
    targetUVBatches[b].clear();
    sourceUVBatches[b].clear();
    targetUVBatches[b].reserve(longest);
    sourceUVBatches[b].reserve(longest);
  }
  ScatterScratch scratch;  // sized by the first range, reused by the rest
  while (run.nextFace < target.nF) {
    // Taking the minimum with the remaining faces first keeps the sum within target.nF: 20000
    // faces at 8192 a range end at 8192, 16384 and 20000.
    const std::int32_t end = run.nextFace + std::min(facesPerRange, target.nF - run.nextFace);
    const std::int32_t first = run.nextFace;
    std::function<void(std::int32_t)> within;
    if (progress) within = [&](std::int32_t done) { progress(first + done, target.nF); };
    CorrespondFaces(source, target, run, end, targetUVBatches, sourceUVBatches, within);
    const Clocks matched = Now();
    spent.correspondenceWall += matched.wall - start.wall;
    spent.correspondenceCpu += matched.cpu - start.cpu;
    ScatterSamples(textures, count, targetUVBatches, sourceUVBatches, scratch);
    start = Now();
    spent.scatterWall += start.wall - matched.wall;
    spent.scatterCpu += start.cpu - matched.cpu;
    if (progress) progress(run.nextFace, target.nF);
  }
  if (times != nullptr) *times = spent;
}

}  // namespace texshift
