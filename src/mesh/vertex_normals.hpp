#pragma once
// Smooth vertex normals for meshes that come without any.
#include <vector>

#include "mesh/mesh_view.hpp"

namespace texshift {

struct Mesh;

// Smooth, angle-weighted normals of `mesh` (faces' vertex indices valid):
// for each vertex, the unit mean of the unit normals of the faces around
// its position, each weighted by the face's angle at that corner. Vertices
// at identical coordinates are one position and get one normal. Returns
// nV × 3 unit normals; a vertex that no face of non-zero area touches gets
// (0, 0, 1).
std::vector<double> SmoothVertexNormals(const MeshView& mesh);

// Gives `mesh` (validated) the normals above: flatN (nV × 3), nN = nV and
// flatFN = flatF (each corner takes its vertex's normal).
void FillSmoothNormals(Mesh& mesh);

}  // namespace texshift
