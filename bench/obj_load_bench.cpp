// texshift_objload: times the loading of a mesh pair as the tool loads it
// (both files parsed at once, then taken and validated), and prints one
// line "wall=<s> cpu=<s> faces=<source>,<target>" on standard error; the
// loader's log goes to standard output. Uses only the mesh layer's public
// functions, so the same file builds against older versions of the loader
// for paired runs.
//   texshift_objload SOURCE.obj TARGET.obj [--first-object]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include <sys/resource.h>

#include "mesh/mesh.hpp"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: texshift_objload SOURCE.obj TARGET.obj [--first-object]\n");
    return 2;
  }
  const bool firstObject = argc > 3 && std::strcmp(argv[3], "--first-object") == 0;
  texshift::Mesh source, target;
  source.everyObject = target.everyObject = !firstObject;
  texshift::Mesh* const meshes[] = {&source, &target};
  const char* const files[] = {argv[1], argv[2]};
  std::exception_ptr failures[2];
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  try {
    texshift::ParseObjFiles(meshes, files, failures, 2);
    for (int k = 0; k < 2; ++k) {
      if (failures[k]) std::rethrow_exception(failures[k]);
      meshes[k]->TakeParsedObj(files[k]);
      texshift::ValidateMesh(*meshes[k], k == 0);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "texshift_objload: %s\n", e.what());
    return 1;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "wall=%.3f cpu=%.3f faces=%d,%d\n", wall, CpuSeconds() - cpu0, source.nF, target.nF);
  return 0;
}
