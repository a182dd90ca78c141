/*
 * Hands out one static table holding the interface version and pointers to the two reader
 * functions.
 */
#include "mesh/mesh_readers.hpp"

#include "mesh/assimp_reader.hpp"
#include "mesh/gltf_reader.hpp"

extern "C" const texshift::MeshReaders* texshift_mesh_readers() {
  static const texshift::MeshReaders readers{texshift::kMeshReadersVersion, &texshift::ReadGltf,
                                             &texshift::ReadWithAssimp};
  return &readers;
}
