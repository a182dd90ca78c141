#pragma once
#include "mesh/mesh.hpp"

namespace texshift {

// Fills mesh.V, TC, F and FTC from the flat arrays and counts, which must
// agree (nV × 3, nTC × 2, nF × 3).
void FillMeshMatrices(Mesh& mesh);

// Prints the four matrix-shape lines and "Done!" that end a mesh's log.
void LogMeshShapes(const Mesh& mesh);

}  // namespace texshift
