/*
 * Gathers the paths a run reads and finds the first output that would land on one of them.
 * NamedInputs needs only the options, while SideInputs needs both meshes loaded, because their
 * material libraries and texture paths come from them. FindOverwrite indexes the inputs by path
 * and by device and inode, then tests the outputs in order. Its answer holds positions in the two
 * lists it was given, so they must keep their order until the paths are picked out for
 * OverwriteLine.
 */
#include "app/overwrite_check.hpp"

#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "app/commit.hpp"
#include "common/quoted.hpp"
#include "mesh/mesh_file.hpp"
#include "mesh/mtl_file.hpp"
#include "texture/udim.hpp"

namespace texshift {
namespace {

namespace fs = std::filesystem;

// A file's identity while it exists: a hard link shares it.
using FileId = std::pair<dev_t, ino_t>;

// Follows symbolic links, so a link yields its target's identity. On failure `id` is left
// untouched and must not be used.
bool IdOf(const std::string& path, FileId& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id = FileId{st.st_dev, st.st_ino};
  return true;
}

// Every file `path` may stand for: a tile set's every tile.
void AddPaths(const std::string& path, std::vector<std::string>& files) {
  if (!IsTilePattern(path)) {
    files.push_back(path);
    return;
  }
  // Both bounds are included and no tile is checked for existence; a missing one still counts by
  // its path.
  for (std::int32_t tile = kFirstTile; tile <= kLastTile; ++tile) files.push_back(TilePath(path, tile));
}

void AddTextures(const Mesh& mesh, std::vector<std::string>& files) {
  for (const MeshMaterial& m : mesh.materials) {
    for (const MaterialTexture& t : m.textures) {
      // An empty path names no file, so it must not reach the comparison.
      if (!t.path.empty()) files.push_back(t.path);
    }
  }
}

}  // namespace

std::vector<std::string> NamedInputs(const Options& o) {
  std::vector<std::string> files = {o.sourceMesh, o.targetMesh};
  for (const MapFiles& m : o.maps) {
    if (!IsMaterialInput(o, m.in)) AddPaths(m.in, files);
  }
  return files;
}

std::vector<std::string> SideInputs(const Options& o, const Mesh& source, const Mesh& target) {
  std::vector<std::string> files;
  // The six classic operands are OBJ files whatever their names.
  const bool obj[2] = {o.classicOperands || MeshFormatOf(o.sourceMesh) == MeshFormat::Obj,
                       o.classicOperands || MeshFormatOf(o.targetMesh) == MeshFormat::Obj};
  const Mesh* meshes[2] = {&source, &target};
  const std::string* paths[2] = {&o.sourceMesh, &o.targetMesh};
  for (int k = 0; k < 2; ++k) {
    if (obj[k]) {
      for (const std::string& file : MaterialLibraryFiles(*meshes[k], *paths[k])) files.push_back(file);
    }
    AddTextures(*meshes[k], files);
  }
  return files;
}

Overwrite FindOverwrite(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
  std::map<std::string, int> keys;
  std::map<FileId, int> ids;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const int index = static_cast<int>(k);
    // emplace keeps the first entry, so for inputs a.obj, b.obj, a.obj a clash with a.obj reports
    // index 0.
    keys.emplace(DestinationKey(inputs[k]), index);
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(inputs[k], error), error);
    // With link.exr pointing to real.exr in the same folder, both names become keys, so an output
    // under either one matches.
    if (!error) keys.emplace(resolved.string(), index);
    FileId id;
    if (IdOf(inputs[k], id)) ids.emplace(id, index);
  }
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const auto key = keys.find(DestinationKey(outputs[k]));
    int input = key == keys.end() ? -1 : key->second;
    FileId id;
    // Index 0 is a valid match, hence the test for below zero. An output that does not exist yet
    // has no identity and is judged by its key alone.
    if (input < 0 && IdOf(outputs[k], id)) {
      const auto same = ids.find(id);
      if (same != ids.end()) input = same->second;
    }
    if (input >= 0) return Overwrite{static_cast<int>(k), input};
  }
  return {};
}

std::string OverwriteLine(const std::string& output, const std::string& input) {
  return "texshift: error: " + Quoted(output) + ": would overwrite the input " + Quoted(input);
}

}  // namespace texshift
