// texshift_mesh_load: the load-time figures of one mesh file, as the tool's
// --map form reads it (every object of an OBJ file; glTF, PLY and FBX
// through their readers), then validated.
//
//   texshift_mesh_load FILE              prints on standard error one line:
//                                        faces=N vertices=N wall_load=S peak_rss_kib=K
//   texshift_mesh_load --convert IN.obj OUT.{obj,glb,ply,fbx}
//                                        writes IN's faces in OUT's format (one
//                                        texture coordinate per vertex; PLY binary)
//
// The step log goes to standard output as the tool's does; scripts/bench.sh
// discards it.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "mesh_formats.hpp"

namespace {

using texshift::testing::MeshForm;

int Convert(const std::string& in, const std::string& out) {
  const texshift::MeshFormat format = texshift::MeshFormatOf(out);
  const MeshForm form = format == texshift::MeshFormat::Glb   ? MeshForm::Glb
                        : format == texshift::MeshFormat::Ply ? MeshForm::PlyBinary
                        : format == texshift::MeshFormat::Fbx ? MeshForm::Fbx
                                                              : MeshForm::Obj;
  texshift::testing::WriteMesh(texshift::testing::PerVertexUv(texshift::testing::ReadObjMesh(in)), form, out);
  return 0;
}

int Load(const std::string& file) {
  texshift::Mesh mesh;
  mesh.everyObject = true;
  const auto start = std::chrono::steady_clock::now();
  if (texshift::MeshFormatOf(file) == texshift::MeshFormat::Obj) {
    mesh.LoadObj(file.c_str());
  } else {
    texshift::ReadMeshFile(file, 0, mesh);
  }
  texshift::ValidateMesh(mesh, true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "faces=%d vertices=%d wall_load=%.3f peak_rss_kib=%ld\n", mesh.nF, mesh.nV, seconds,
               usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string(argv[1]) == "--convert") return Convert(argv[2], argv[3]);
    if (argc == 2) return Load(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "texshift_mesh_load: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: texshift_mesh_load FILE | --convert IN.obj OUT.{obj,glb,ply,fbx}\n");
  return 2;
}
