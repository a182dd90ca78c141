#pragma once
// The tangent frames a mesh's normal maps were made in: the file's own
// tangents where it has them, the MikkTSpace ones otherwise.
#include "mesh/tangent_frame.hpp"

namespace texshift {

struct Mesh;

// Every corner's frame of `mesh` (validated; nF × 3 corners, see
// CornerFrames). Corner normals are the file's (CornerNormals); tangents are
// those of mesh.cornerTangents when it holds nF × 3 × 4 values, else
// ComputeCornerFrames's. A mesh without normals should be given smooth ones
// first (FillSmoothNormals), as renderers do.
CornerFrames MeshCornerFrames(const Mesh& mesh);

}  // namespace texshift
