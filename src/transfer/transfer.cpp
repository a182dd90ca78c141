#include "transfer/transfer.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "transfer/splat.hpp"

namespace texshift {
namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void MatchAndScatter(const Mesh& source, const Mesh& target, const BatchSeeds& seeds,
                     Texture* const* textures, int count, UVBatches& targetUVBatches,
                     UVBatches& sourceUVBatches, std::int32_t facesPerRange,
                     TransferTimes* times) {
  if (facesPerRange <= 0) throw std::invalid_argument("faces per range must be positive");
  TransferTimes spent;
  double start = Now();
  CorrespondenceRun run;
  StartCorrespondences(source, seeds, run);
  // The lists are sized once, for the longest range, on this thread: the
  // ranges reuse the same memory, which is only ever a range's worth.
  const std::size_t longest = static_cast<std::size_t>(std::min(facesPerRange, target.nF));
  for (int b = 0; b < kBatchCount; ++b) {
    targetUVBatches[b].clear();
    sourceUVBatches[b].clear();
    targetUVBatches[b].reserve(longest);
    sourceUVBatches[b].reserve(longest);
  }
  while (run.nextFace < target.nF) {
    const std::int32_t end = run.nextFace + std::min(facesPerRange, target.nF - run.nextFace);
    CorrespondFaces(source, target, run, end, targetUVBatches, sourceUVBatches);
    const double matched = Now();
    spent.correspondence += matched - start;
    ScatterSamples(textures, count, targetUVBatches, sourceUVBatches);
    start = Now();
    spent.scatter += start - matched;
  }
  if (times != nullptr) *times = spent;
}

}  // namespace texshift
