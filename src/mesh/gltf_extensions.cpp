#include "mesh/gltf_extensions.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "common/quoted.hpp"
#include "mesh/mesh_file.hpp"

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

namespace {

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// The numbers of `value` (one, or an array of `count`), written to `out`;
// false when it is of another shape. Values that are not finite or too
// large are left to the caller, who names them.
bool Numbers(const tinygltf::Value& value, std::size_t count, double* out) {
  if (count == 1 && value.IsNumber()) {
    out[0] = value.GetNumberAsDouble();
    return true;
  }
  if (!value.IsArray() || value.ArrayLen() != count) return false;
  for (std::size_t k = 0; k < count; ++k) {
    const tinygltf::Value& item = value.Get(static_cast<int>(k));
    if (!item.IsNumber()) return false;
    out[k] = item.GetNumberAsDouble();
  }
  return true;
}

}  // namespace

void ReadTextureTransform(const tinygltf::ExtensionMap& extensions, const std::string& what,
                          TextureTransform& transform, std::int32_t& texCoord) {
  const auto found = extensions.find("KHR_texture_transform");
  if (found == extensions.end()) return;
  const tinygltf::Value& e = found->second;
  const std::string lead = what + ": KHR_texture_transform ";
  if (!e.IsObject()) throw std::runtime_error(lead + "is not an object");
  struct Field {
    const char* name;
    std::size_t count;
    double* to;
  };
  const Field fields[] = {{"offset", 2, transform.offset}, {"rotation", 1, &transform.rotation},
                          {"scale", 2, transform.scale}};
  for (const Field& f : fields) {
    if (!e.Has(f.name)) continue;
    double v[2] = {0.0, 0.0};
    if (!Numbers(e.Get(f.name), f.count, v)) {
      throw std::runtime_error(lead + f.name + " is not " + (f.count == 1 ? "a number" : "two numbers"));
    }
    for (std::size_t k = 0; k < f.count; ++k) {
      if (!std::isfinite(v[k]) || std::abs(v[k]) > kMostTransformValue) {
        const std::string shown = f.count == 1 ? Number(v[0]) : "[" + Number(v[0]) + ", " + Number(v[1]) + "]";
        throw std::runtime_error(lead + f.name + " " + shown + ": not a finite number of at most " +
                                 Number(kMostTransformValue) + " in size");
      }
      f.to[k] = v[k];
    }
  }
  if (e.Has("texCoord")) {
    const tinygltf::Value& t = e.Get("texCoord");
    const double set = t.IsNumber() ? t.GetNumberAsDouble() : -1.0;
    if (!(set >= 0.0 && set < kMaxUvSets && set == std::floor(set))) {
      throw std::runtime_error(lead + "texCoord " + (t.IsNumber() ? Number(set) : std::string("(not a number)")) +
                               ": not a texture-coordinate set texshift reads (0 to " +
                               std::to_string(kMaxUvSets - 1) + ")");
    }
    texCoord = static_cast<std::int32_t>(set);
  }
  transform.given = true;
}

}  // namespace texshift
