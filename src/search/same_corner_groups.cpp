#include "search/same_corner_groups.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace texshift {
namespace {

// Whether faces f and g of `mesh` have bit for bit the same corners in the
// same order, so that every distance to them is worked out identically.
bool SameOrderedCorners(const MeshView& mesh, std::int32_t f, std::int32_t g) {
  for (int c = 0; c < 3; ++c) {
    if (std::memcmp(FaceCorner(mesh, f, c), FaceCorner(mesh, g, c), 3 * sizeof(double)) != 0) return false;
  }
  return true;
}

}  // namespace

void GroupSameCorners(const MeshView& mesh, const SameFaceIndex& index, std::vector<std::int32_t>& groupStart,
                      std::vector<std::int32_t>& groupFaces) {
  const std::int32_t nF = mesh.nF;
  // The lowest face with each face's corners: itself for the first of a group.
  std::vector<std::int32_t> group(index.lowest);
  bool shared = false;
  for (std::int32_t f = 0; f < nF && !shared; ++f) shared = group[static_cast<std::size_t>(f)] != f;
  if (!shared) return;
  // Groups numbered in order of their lowest face; a later face reads its
  // group from its lowest face, renumbered before it.
  std::int32_t groups = 0;
  std::vector<std::int32_t> firstOf;
  for (std::int32_t f = 0; f < nF; ++f) {
    std::int32_t& g = group[static_cast<std::size_t>(f)];
    if (g == f) {
      firstOf.push_back(f);
      g = groups++;
    } else {
      g = group[static_cast<std::size_t>(g)];
    }
  }
  // Faces whose corners come in another order than their group's first face:
  // each distinct order is kept once, by its lowest face.
  std::vector<std::pair<std::int32_t, std::int32_t>> others;  // (group, face), ascending faces
  std::vector<std::int32_t> lastOther(static_cast<std::size_t>(groups), -1);  // per group, into others
  std::vector<std::int32_t> previous;  // per entry of others, the group's entry before it
  for (std::int32_t f = 0; f < nF; ++f) {
    const std::int32_t g = group[static_cast<std::size_t>(f)];
    const std::int32_t lowest = firstOf[static_cast<std::size_t>(g)];
    if (f == lowest || SameOrderedCorners(mesh, f, lowest)) continue;
    bool seen = false;
    for (std::int32_t k = lastOther[static_cast<std::size_t>(g)]; k >= 0 && !seen;
         k = previous[static_cast<std::size_t>(k)]) {
      seen = SameOrderedCorners(mesh, f, others[static_cast<std::size_t>(k)].second);
    }
    if (seen) continue;
    previous.push_back(lastOther[static_cast<std::size_t>(g)]);
    lastOther[static_cast<std::size_t>(g)] = static_cast<std::int32_t>(others.size());
    others.emplace_back(g, f);
  }
  std::stable_sort(others.begin(), others.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  groupStart.resize(static_cast<std::size_t>(groups) + 1);
  groupFaces.resize(static_cast<std::size_t>(groups) + others.size());
  std::size_t next = 0, k = 0;
  for (std::int32_t g = 0; g < groups; ++g) {
    groupStart[static_cast<std::size_t>(g)] = static_cast<std::int32_t>(next);
    groupFaces[next++] = firstOf[static_cast<std::size_t>(g)];
    for (; k < others.size() && others[k].first == g; ++k) groupFaces[next++] = others[k].second;
  }
  groupStart[static_cast<std::size_t>(groups)] = static_cast<std::int32_t>(next);
}

}  // namespace texshift
