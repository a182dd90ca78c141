#include "search/search_memory.hpp"

#include <algorithm>

#include "search/dense_search.hpp"
#include "search/face_search.hpp"
#include "search/same_face_index.hpp"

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

std::uint64_t SourceSearchBytes(std::int64_t sourceVertices, std::int64_t sourceFaces) {
  const auto nV = static_cast<std::uint64_t>(std::max<std::int64_t>(sourceVertices, 0));
  const auto nF = static_cast<std::uint64_t>(std::max<std::int64_t>(sourceFaces, 0));
  // The corner index, the grouping's face arrays, the tree's own index and
  // vertex buffers.
  const std::uint64_t index = IndexSlots(sourceFaces) * sizeof(SameFaceIndex::Slot) + sizeof(std::int32_t) * nF;
  return index + 4 * sizeof(std::int32_t) * nF + 12 * nF + 16 * nV + kTreeBytesPerFace * nF + kTreeFixedBytes;
}

std::uint64_t PointSearchBytes() {
  // The table of recent faces holds 4096 entries (face_search.cpp); the range
  // queries' scratch grows to four times their cap.
  const std::uint64_t candidates = 4096 * sizeof(FaceSearch::SourcePlanes) + sizeof(FaceSearch) +
                                   4 * kMaxCandidates * sizeof(std::int32_t);
  // Per crowded candidate: its face, sixteen plane and edge numbers in double
  // and again in float; the lists may hold twice their entries' worth as they
  // grow.
  const std::uint64_t perDense = sizeof(std::int32_t) + 16 * sizeof(double) + 16 * sizeof(float);
  const std::uint64_t dense = 2 * kMaxDenseCandidates * perDense + 4 * kMaxDenseCandidates * sizeof(std::int32_t);
  return candidates + dense;
}

}  // namespace texshift
