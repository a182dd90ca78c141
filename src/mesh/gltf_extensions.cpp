#include "mesh/gltf_extensions.hpp"

#include <stdexcept>

#include "common/quoted.hpp"

namespace texshift {
namespace {

bool StartsWith(const std::string& s, const char* lead) { return s.rfind(lead, 0) == 0; }

// Extensions a file may only list as used when it also holds the plain form
// they stand in for (uncompressed accessors, a PNG or JPEG image): the
// reader reads that plain form, which shows the same surface and images.
bool HasPlainForm(const std::string& name) {
  return name == "KHR_draco_mesh_compression" || name == "EXT_meshopt_compression" ||
         name == "KHR_meshopt_compression" || name == "KHR_texture_basisu" || name == "EXT_texture_webp" ||
         name == "EXT_texture_avif";
}

}  // namespace

bool ReadsGltfExtension(const std::string& name) {
  // Material extensions add factors and textures beside the core ones;
  // the core textures are read where they were.
  return name == "KHR_mesh_quantization" || name == "KHR_texture_transform" || StartsWith(name, "KHR_materials_") ||
         name == "KHR_lights_punctual" || name == "KHR_xmp_json_ld";
}

std::string CheckGltfExtensions(const tinygltf::Model& model) {
  for (const std::string& name : model.extensionsRequired) {
    if (!ReadsGltfExtension(name)) {
      throw std::runtime_error("the file requires extension \"" + Quoted(name) + "\", which texshift does not read");
    }
  }
  std::string unread;
  int count = 0;
  for (const std::string& name : model.extensionsUsed) {
    if (ReadsGltfExtension(name) || HasPlainForm(name)) continue;
    bool required = false;
    for (const std::string& r : model.extensionsRequired) required = required || r == name;
    if (required) continue;
    // A few names are enough to say what is meant; the count says the rest.
    if (count < 4) unread += (count == 0 ? "\"" : ", \"") + Quoted(name) + "\"";
    ++count;
  }
  if (count > 4) unread += " and " + std::to_string(count - 4) + " more";
  if (count == 0) return {};
  return "the file uses " + std::string(count == 1 ? "extension " : "extensions ") + unread +
         ", which texshift does not apply; textures are read as the file reads without " +
         (count == 1 ? "it" : "them");
}

}  // namespace texshift
