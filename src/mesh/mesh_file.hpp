#pragma once
#include <cstdint>
#include <string>

#include "mesh/mesh.hpp"

namespace texshift {

// The mesh file formats the extended form reads, told apart by the file
// name's extension alone (case-insensitive).
enum class MeshFormat { Obj, Gltf, Glb, Ply, Fbx, Unknown };

// The format `path`'s extension names: .obj, .gltf, .glb, .ply, .fbx; Unknown
// for any other extension or none.
MeshFormat MeshFormatOf(const std::string& path);

// Most texture-coordinate sets a mesh file is read with (--uv-set is below it).
constexpr std::int32_t kMaxUvSets = 8;

// Checks from the name alone that `path` is a mesh file the tool reads with
// texture-coordinate set `uvSet` (0 to kMaxUvSets - 1): an OBJ or PLY file
// holds one set only. Throws std::runtime_error with a one-line reason
// (without the file name) otherwise.
void CheckMeshFile(const std::string& path, std::int32_t uvSet);

// Reads a glTF, GLB, PLY or FBX file (not OBJ: that is Mesh::LoadObj's path)
// into the freshly constructed `mesh`, with texture-coordinate set `uvSet`,
// and prints the same log lines as an OBJ file's after the first ("Load
// Vertex <file>", the four matrix shapes, "Done!"). Fills the counts, the flat
// arrays, the matrices, the normals and the materials (see the readers'
// headers); indices are checked against the file's own arrays.
// Throws std::runtime_error with a one-line reason for a file that cannot be
// read or is malformed; std::bad_alloc when memory runs out.
void ReadMeshFile(const std::string& path, std::int32_t uvSet, Mesh& mesh);

// Refuses, with std::runtime_error, a mesh that has faces none of which has
// texture coordinates (every corner -1): there is no layout to carry.
// A mesh with some faces textured and others not is left to ValidateMesh,
// which names the first face without.
void RequireTextureCoordinates(const Mesh& mesh);

}  // namespace texshift
