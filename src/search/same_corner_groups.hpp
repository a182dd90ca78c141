#pragma once
// Faces with exactly the same three corner positions, in groups: the tree
// keeps one primitive per group, so a stack of copies costs what one face
// does, and reports only faces that can win a tie.
#include <cstdint>
#include <vector>

#include "mesh/mesh_view.hpp"
#include "search/same_face_index.hpp"

namespace texshift {

// Fills groupStart and groupFaces for the faces of `mesh` that share their
// corners (in any order), from `index` (built over `mesh`): group i stands
// for the faces groupFaces[groupStart[i] .. groupStart[i + 1]), which are,
// for each distinct order of the group's corners, the lowest-indexed face
// with that order; groups are numbered in order of their lowest face, and
// groupStart ends with groupFaces.size(). Leaves both empty when no two
// faces share their corners. Throws std::bad_alloc.
void GroupSameCorners(const MeshView& mesh, const SameFaceIndex& index, std::vector<std::int32_t>& groupStart,
                      std::vector<std::int32_t>& groupFaces);

}  // namespace texshift
