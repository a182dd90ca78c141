#include "mesh/mesh_file.hpp"

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <dlfcn.h>

#include "common/log.hpp"
#include "mesh/mesh_readers.hpp"
#include "mesh/mesh_shapes.hpp"

// Defined when mesh_readers.cpp is linked into the program; otherwise null,
// and the readers come from the module.
extern "C" const texshift::MeshReaders* texshift_mesh_readers() __attribute__((weak));

namespace texshift {
namespace {

// The readers: linked in, or loaded once from libtexshift_meshes.so beside
// the program (build tree) or in ../lib/texshift (installed).
const MeshReaders& Readers() {
  static const MeshReaders* readers = nullptr;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    if (&texshift_mesh_readers != nullptr) {
      readers = texshift_mesh_readers();
      return;
    }
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path places[] = {exe.parent_path() / "libtexshift_meshes.so",
                                            exe.parent_path() / "../lib/texshift/libtexshift_meshes.so"};
    failure = "glTF, PLY and FBX support is missing: libtexshift_meshes.so not found";
    for (const std::filesystem::path& place : places) {
      if (error || !std::filesystem::exists(place, error)) continue;
      // Local: the libraries' own dependencies stay out of the program's symbol lookups.
      void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
      using Entry = const MeshReaders* (*)();
      const auto entry = module ? reinterpret_cast<Entry>(::dlsym(module, "texshift_mesh_readers")) : nullptr;
      const MeshReaders* found = entry ? entry() : nullptr;
      if (!found || found->version != kMeshReadersVersion) {
        const char* why = module ? nullptr : ::dlerror();
        failure = "glTF, PLY and FBX support cannot be loaded: " + (why ? std::string(why) : place.string() + " is of another version");
        return;
      }
      readers = found;
      return;
    }
  });
  if (!readers) throw std::runtime_error(failure);
  return *readers;
}

// The part of `path`'s last component after its last '.', in lower case;
// empty when there is none.
std::string LowerMeshExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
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
  if (uvSet != 0 && (format == MeshFormat::Obj || format == MeshFormat::Ply)) {
    throw std::runtime_error("--uv-set " + std::to_string(uvSet) + ": " +
                             (format == MeshFormat::Obj ? "an OBJ" : "a PLY") +
                             " file has one set of texture coordinates, 0");
  }
}

void ReadMeshFile(const std::string& path, std::int32_t uvSet, Mesh& mesh) {
  const MeshFormat format = MeshFormatOf(path);
  if (format == MeshFormat::Gltf || format == MeshFormat::Glb) {
    Readers().readGltf(path, format == MeshFormat::Glb, uvSet, mesh);
  } else if (format == MeshFormat::Ply || format == MeshFormat::Fbx) {
    Readers().readWithAssimp(path, uvSet, mesh);
  } else {
    throw std::runtime_error("not a glTF, GLB, PLY or FBX file name");
  }
  LogLine("Load Vertex ", path);
  FillMeshMatrices(mesh);
  LogMeshShapes(mesh);
}

void RequireTextureCoordinates(const Mesh& mesh) {
  if (mesh.nF == 0) return;
  for (std::int32_t t : mesh.flatFTC) {
    if (t != -1) return;
  }
  throw std::runtime_error("no face has texture coordinates, so there is no UV layout to carry");
}

}  // namespace texshift
