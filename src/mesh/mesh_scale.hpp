#pragma once
#include "mesh/mesh.hpp"

namespace texshift {

// Multiplies every vertex position of the loaded `mesh` by `factor` (a
// positive finite number): flatV and, when filled, V. Normals and tangents
// keep their directions; texture coordinates are untouched. A factor of 1
// leaves the mesh as it is, bits and all.
void ScaleMesh(Mesh& mesh, double factor);

}  // namespace texshift
