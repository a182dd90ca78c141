/*
 * Generates mesh pairs on disk and gathers their paths for tests to loop over.
 */
#include "generated_meshes.hpp"

#include <cstdlib>
#include <filesystem>

#include "example/example.hpp"

namespace texshift::testing {

std::vector<std::string> WriteGeneratedObjMeshes(const std::string& dir) {
  std::vector<std::string> files;
  for (const bool normals : {false, true}) {
    const std::string sub = dir + "/" + (normals ? "normals" : "plain");
    // Each run has a subdirectory of its own because both write the same two file names.
    std::filesystem::create_directories(sub);
    example::CaseOptions options;
    options.normals = normals;
    example::WriteMeshes(sub, example::Pair::Retriangulated, 20000, options);
    files.push_back(sub + "/source.obj");
    files.push_back(sub + "/target.obj");
  }
  if (const char* extra = std::getenv("TEXSHIFT_PIECES_MESHES")) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(extra)) {
      // The match is case-sensitive: a file ending in ".OBJ" is passed over.
      if (entry.path().extension() == ".obj") files.push_back(entry.path().string());
    }
  }
  return files;
}

}  // namespace texshift::testing
