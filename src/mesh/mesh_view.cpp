/*
 * Copies a mesh's counts and array pointers, so resizing those arrays afterwards can leave the
 * view dangling.
 */
#include "mesh/mesh_view.hpp"

#include "mesh/mesh.hpp"

namespace texshift {

MeshView::MeshView(const Mesh& mesh)
    : nV(mesh.nV),
      nTC(mesh.nTC),
      nF(mesh.nF),
      flatV(mesh.flatV.data()),
      flatTC(mesh.flatTC.data()),
      flatF(mesh.flatF.data()),
      flatFTC(mesh.flatFTC.data()) {}

}  // namespace texshift
