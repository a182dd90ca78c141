#include "transfer/transfer_memory.hpp"

#include <algorithm>

#include "common/uv_sample.hpp"
#include "transfer/correspondence.hpp"
#include "transfer/same_face_index.hpp"
#include "transfer/splat.hpp"
#include "transfer/transfer.hpp"

namespace texshift {
namespace {

// The tree library's peak while building, per primitive, and its fixed
// share, as its memory monitor reports them (about 110 B a triangle on large
// meshes, more on tiny ones), with room to spare.
constexpr std::uint64_t kTreeBytesPerFace = 192;
constexpr std::uint64_t kTreeFixedBytes = std::uint64_t{16} << 20;

// Slots of a corner index over n faces (see BuildSameFaceIndex).
std::uint64_t IndexSlots(std::int64_t n) {
  std::uint64_t size = 16;
  while (size < 2 * static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0))) size *= 2;
  return size;
}

}  // namespace

std::uint64_t TransferBytes(std::int64_t sourceVertices, std::int64_t sourceFaces,
                            std::int64_t targetFaces, const ResultShape* shapes, int count,
                            int threads) {
  const auto nV = static_cast<std::uint64_t>(std::max<std::int64_t>(sourceVertices, 0));
  const auto nF = static_cast<std::uint64_t>(std::max<std::int64_t>(sourceFaces, 0));
  const auto T = static_cast<std::uint64_t>(std::max(threads, 1));
  // The run's corner index, the grouping's face arrays, the tree's own index
  // and vertex buffers.
  const std::uint64_t index = IndexSlots(sourceFaces) * sizeof(SameFaceIndex::Slot) + sizeof(std::int32_t) * nF;
  const std::uint64_t tree = index + 4 * sizeof(std::int32_t) * nF + 12 * nF + 16 * nV +
                             kTreeBytesPerFace * nF + kTreeFixedBytes;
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

}  // namespace texshift
