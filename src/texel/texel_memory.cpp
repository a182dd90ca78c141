#include "texel/texel_memory.hpp"

#include <algorithm>

#include "search/closest_point.hpp"
#include "search/search_memory.hpp"

namespace texshift {

std::uint64_t TexelPeakBytes(std::int64_t sourceVertices, std::int64_t sourceFaces, std::int64_t targetFaces,
                             const ResultShape* shapes, int count, int threads) {
  const auto T = static_cast<std::uint64_t>(std::max(threads, 1));
  const auto nF = static_cast<std::uint64_t>(std::max<std::int64_t>(targetFaces, 0));
  // The output sizes go one after another through the same coverage and
  // matches, which grow to the largest; with more than one size a list may
  // hold up to twice the entries it needs after growing, and its old and new
  // memory side by side while it grows.
  std::uint64_t largest = 0;
  bool severalSizes = false;
  for (int i = 0; i < count; ++i) {
    const auto W = static_cast<std::uint64_t>(std::max<std::int64_t>(shapes[i].width, 0));
    const auto H = static_cast<std::uint64_t>(std::max<std::int64_t>(shapes[i].height, 0));
    severalSizes = severalSizes || (shapes[i].width != shapes[0].width || shapes[i].height != shapes[0].height);
    largest = std::max(largest, W * H);
  }
  // Per output texel: the coverage's owner plane (4 B, while it is built),
  // the covered texel's index (4 B) and its source u, v (16 B).
  const std::uint64_t perTexel = severalSizes ? 4 + 2 * (4 + 16) : 4 + 4 + 16;
  // Per target face: where its texels start, the coverage's running places
  // while they are grouped, and its lookups' spread (four doubles).
  const std::uint64_t perFace = 8 + 8 + 32;
  return SourceSearchBytes(sourceVertices, sourceFaces) + T * PointSearchBytes() + perTexel * largest +
         perFace * (nF + 1);
}

std::uint64_t TexelNormalBytes(std::int64_t outputTexels) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(outputTexels, 0)) * sizeof(ClosestPoint);
}

}  // namespace texshift
