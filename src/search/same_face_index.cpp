#include "search/same_face_index.hpp"

#include <algorithm>
#include <cstring>

namespace texshift {
namespace {

std::uint64_t Bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// A hash of one point's coordinates.
std::uint64_t PointHash(const double* p) {
  std::uint64_t h = 0x9e3779b97f4a7c15u;
  for (int k = 0; k < 3; ++k) {
    h ^= Bits(p[k]) + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2);
  }
  return h;
}

// A hash of a triangle that does not depend on the order of its corners.
std::uint64_t TriangleHash(const double* const T[3]) {
  const std::uint64_t a = PointHash(T[0]), b = PointHash(T[1]), c = PointHash(T[2]);
  std::uint64_t h = (a + b + c) ^ ((a ^ b ^ c) * 0xff51afd7ed558ccdu);
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53u;
  h ^= h >> 33;
  return h;
}

bool SamePoint(const double* p, const double* q) {
  return Bits(p[0]) == Bits(q[0]) && Bits(p[1]) == Bits(q[1]) && Bits(p[2]) == Bits(q[2]);
}

// Whether triangle S has the corners of T, in some order.
bool SameCorners(const double* const S[3], const double* const T[3]) {
  for (int r = 0; r < 3; ++r) {
    if (SamePoint(S[0], T[r]) && SamePoint(S[1], T[(r + 1) % 3]) && SamePoint(S[2], T[(r + 2) % 3])) return true;
    if (SamePoint(S[0], T[r]) && SamePoint(S[1], T[(r + 2) % 3]) && SamePoint(S[2], T[(r + 1) % 3])) return true;
  }
  return false;
}

void CornersOf(const MeshView& mesh, std::int32_t f, const double* S[3]) {
  for (int c = 0; c < 3; ++c) S[c] = FaceCorner(mesh, f, c);
}

}  // namespace

void BuildSameFaceIndex(const MeshView& mesh, SameFaceIndex& index) {
  std::size_t size = 16;
  while (size < 2 * static_cast<std::size_t>(mesh.nF)) size *= 2;
  index.slots.assign(size, SameFaceIndex::Slot{-1, 0});
  index.mask = size - 1;
  index.lowest.resize(static_cast<std::size_t>(mesh.nF));
  // In face order, each into the first free slot of its probe sequence,
  // unless a face with the same corners is there already: a lookup can only
  // ever report that lower one, and a stack of many copies of one triangle
  // must not make one long probe run.
  for (std::int32_t f = 0; f < mesh.nF; ++f) {
    const double* S[3];
    CornersOf(mesh, f, S);
    const std::uint64_t hash = TriangleHash(S);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::uint64_t slot = hash & index.mask;
    bool twin = false;
    for (; index.slots[slot].face >= 0; slot = (slot + 1) & index.mask) {
      if (index.slots[slot].tag != tag) continue;
      const double* E[3];
      CornersOf(mesh, index.slots[slot].face, E);
      if (SameCorners(E, S)) {
        twin = true;
        break;
      }
    }
    if (!twin) index.slots[slot] = SameFaceIndex::Slot{f, tag};
    index.lowest[static_cast<std::size_t>(f)] = index.slots[slot].face;
  }
}

std::int32_t FindSameFace(const SameFaceIndex& index, const MeshView& mesh, const double* const T[3],
                          std::initializer_list<std::int32_t> hints) {
  if (index.slots.empty()) return -1;
  // A hint that holds the corners answers with the lowest face holding them,
  // as the table would: the table's lookup is a cache miss, a hint's corners
  // mostly are not.
  for (const std::int32_t hint : hints) {
    if (hint < 0 || static_cast<std::size_t>(hint) >= index.lowest.size()) continue;
    const double* S[3];
    CornersOf(mesh, hint, S);
    if (SameCorners(S, T)) return index.lowest[static_cast<std::size_t>(hint)];
  }
  const std::uint64_t hash = TriangleHash(T);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  for (std::uint64_t slot = hash & index.mask; index.slots[slot].face >= 0;
       slot = (slot + 1) & index.mask) {
    if (index.slots[slot].tag != tag) continue;
    const double* S[3];
    CornersOf(mesh, index.slots[slot].face, S);
    if (SameCorners(S, T)) return index.slots[slot].face;
  }
  return -1;
}

}  // namespace texshift
