#pragma once
// The tangent frames a mesh's normal maps were made in: the file's own
// tangents where it has them, the MikkTSpace ones otherwise.
#include "mesh/tangent_frame.hpp"

namespace texshift {

struct Mesh;

// Every corner's frame of `mesh` (validated; nF × 3 corners, see
// CornerFrames). Corner normals are the file's (CornerNormals). When
// mesh.cornerTangents holds nF × 3 × 4 values, each corner's tangent is the
// file's made perpendicular to its normal and of unit length, its sign +1
// where w ≥ 0 and -1 where w < 0; a corner whose tangent has no direction
// across the normal (zero, along it, not finite) takes ComputeCornerFrames's
// tangent and sign. Otherwise every tangent is ComputeCornerFrames's. A mesh
// without normals should be given smooth ones first (FillSmoothNormals), as
// renderers do.
CornerFrames MeshCornerFrames(const Mesh& mesh);

}  // namespace texshift
