/*
 * Chooses a reader for a mesh file by its extension and completes the mesh that the reader fills.
 * MeshFormatOf alone turns the extension into a format, and both CheckMeshFile and ReadMeshFile
 * decide by its answer, so neither looks at the contents to tell formats apart. In ReadMeshFile
 * the reader fills the flat arrays first, and the matrices and log lines are then made from them.
 */
#include "mesh/mesh_file.hpp"

#include <stdexcept>

#include "common/log.hpp"
#include "mesh/assimp_reader.hpp"
#include "mesh/gltf_reader.hpp"
#include "mesh/mesh_shapes.hpp"

namespace texshift {
namespace {

// The part of `path`'s last component after its last '.', in lower case;
// empty when there is none.
std::string LowerMeshExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/mesh" has no extension, while
  // "a.b/mesh.OBJ" gives "obj".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

}  // namespace

MeshFormat MeshFormatOf(const std::string& path) {
  const std::string ext = LowerMeshExtension(path);
  if (ext == "obj") return MeshFormat::Obj;
  if (ext == "gltf") return MeshFormat::Gltf;
  if (ext == "glb") return MeshFormat::Glb;
  if (ext == "ply") return MeshFormat::Ply;
  if (ext == "fbx") return MeshFormat::Fbx;
  return MeshFormat::Unknown;
}

void CheckMeshFile(const std::string& path, std::int32_t uvSet) {
  const MeshFormat format = MeshFormatOf(path);
  if (format == MeshFormat::Unknown) {
    const std::string ext = LowerMeshExtension(path);
    throw std::runtime_error((ext.empty() ? std::string("no file extension") : "unknown mesh extension \"." + ext + "\"") +
                             " (known: .obj, .gltf, .glb, .ply, .fbx)");
  }
  // For the other formats the set number passes here and goes on to the reader.
  if (uvSet != 0 && (format == MeshFormat::Obj || format == MeshFormat::Ply)) {
    throw std::runtime_error("--uv-set " + std::to_string(uvSet) + ": " +
                             (format == MeshFormat::Obj ? "an OBJ" : "a PLY") +
                             " file has one set of texture coordinates, 0");
  }
}

void ReadMeshFile(const std::string& path, std::int32_t uvSet, Mesh& mesh) {
  const MeshFormat format = MeshFormatOf(path);
  if (format == MeshFormat::Gltf || format == MeshFormat::Glb) {
    ReadGltf(path, format == MeshFormat::Glb, uvSet, mesh);
  } else if (format == MeshFormat::Ply || format == MeshFormat::Fbx) {
    ReadWithAssimp(path, uvSet, mesh);
  } else {
    // An OBJ name ends up here as well as an unknown one.
    throw std::runtime_error("not a glTF, GLB, PLY or FBX file name");
  }
  LogLine("Load Vertex ", path);
  // Must follow the reader, whose arrays it copies, and precede the shape lines, which print the
  // matrices' sizes.
  FillMeshMatrices(mesh);
  LogMeshShapes(mesh);
}

void RequireTextureCoordinates(const Mesh& mesh) {
  if (mesh.nF == 0) return;
  for (std::int32_t t : mesh.flatFTC) {
    // One corner with an index is enough to pass.
    if (t != -1) return;
  }
  throw std::runtime_error("no face has texture coordinates, so there is no UV layout to carry");
}

}  // namespace texshift
