#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "mesh/mesh_view.hpp"

namespace texshift {

// Finds the source face with exactly the same three corner positions as a
// given triangle, in any order: when target and source share their geometry
// (the same surface re-unwrapped), most target faces have such a twin. An
// open-addressing table of source face indices keyed by corner positions
// (bit for bit: 0.0 and -0.0 differ).
struct SameFaceIndex {
  struct Slot {
    std::int32_t face;  // face index, or -1 for an empty slot
    std::uint32_t tag;  // high bits of the face's hash: most misses end here
  };
  std::vector<Slot> slots;
  std::uint64_t mask = 0;  // slots.size() - 1, a power of two less one
  // nF entries: for each face, the lowest-indexed face with its corners
  // (the face itself when no lower one has them).
  std::vector<std::int32_t> lowest;
};

// Fills `index` with the faces of `mesh` (validated): every face but those
// with the corners of a lower-indexed one. Throws std::bad_alloc.
void BuildSameFaceIndex(const MeshView& mesh, SameFaceIndex& index);

// The lowest-indexed face of `mesh` (the mesh the index was built from) whose
// corners are T[0], T[1], T[2] in some order, or -1 when there is none.
// `hints` that are faces of `mesh` are tried first, in order, each by its
// corners: a mesh and its re-unwrapped copy usually keep the face order, or
// runs of it, so the face with the same index, or the one after (or before)
// the last twin found, answers without a random look into the table.
std::int32_t FindSameFace(const SameFaceIndex& index, const MeshView& mesh, const double* const T[3],
                          std::initializer_list<std::int32_t> hints = {});

}  // namespace texshift
