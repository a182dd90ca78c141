#pragma once
// The readers of mesh formats other than OBJ, through tinygltf and Assimp.
// Assimp brings a long list of shared libraries whose loading costs a run
// that reads OBJ files only some tens of milliseconds before it starts; so
// the tool keeps these readers in a module of their own, loaded on first use
// (mesh_file.cpp). Programs that link the readers' objects in directly use
// them without loading.
#include <cstdint>
#include <string>

#include "mesh/mesh.hpp"

namespace texshift {

// Bumped whenever MeshReaders or what its functions mean changes, so that a
// module of another build is refused instead of called.
constexpr int kMeshReadersVersion = 2;

struct MeshReaders {
  int version;
  // ReadGltf (binary: GLB) and ReadWithAssimp: see their headers.
  void (*readGltf)(const std::string& path, bool binary, std::int32_t uvSet, Mesh& mesh);
  void (*readWithAssimp)(const std::string& path, std::int32_t uvSet, Mesh& mesh);
};

}  // namespace texshift

// The module's one entry point: its table of functions.
extern "C" const texshift::MeshReaders* texshift_mesh_readers();
