/*
 * Scales a mesh's vertex positions in place.
 */
#include "mesh/mesh_scale.hpp"

namespace texshift {

void ScaleMesh(Mesh& mesh, double factor) {
  if (factor == 1.0) return;
  for (double& v : mesh.flatV) v *= factor;
  // Does nothing while V is still empty.
  mesh.V *= factor;
}

}  // namespace texshift
