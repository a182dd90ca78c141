#include "mesh/gltf_asset.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <strings.h>

#include "common/output_file.hpp"
#include "mesh/gltf_mesh_model.hpp"

namespace texshift {
namespace {

bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// The bytes of file `path`, the map output `shown` (errors name it, not the
// temporary file that holds its bytes until the commit).
std::vector<unsigned char> ReadBytes(const std::string& path, const std::string& shown) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(shown + ": cannot open: " + std::strerror(errno));
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(shown + ": cannot read");
  return bytes;
}

// Appends `bytes` to buffer 0 (made when there is none) as a buffer view of
// its own, 4-byte aligned; returns the view's index.
int AddBufferView(tinygltf::Model& model, const std::vector<unsigned char>& bytes) {
  if (model.buffers.empty()) model.buffers.emplace_back();
  std::vector<unsigned char>& data = model.buffers[0].data;
  while (data.size() % 4 != 0) data.push_back(0);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = data.size();
  view.byteLength = bytes.size();
  data.insert(data.end(), bytes.begin(), bytes.end());
  model.bufferViews.push_back(view);
  return static_cast<int>(model.bufferViews.size() - 1);
}

std::string MimeOf(const std::string& file) {
  return EndsWith(file, ".png") ? "image/png" : "image/jpeg";
}

// `uri` with every byte but unreserved characters and '/' as %XX.
std::string EncodeUri(const std::string& path) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      out += digits[u >> 4];
      out += digits[u & 15];
    }
  }
  return out;
}

// File `file` as a URI relative to `toFile`'s folder (absolute when it has
// no relative path from there).
std::string UriFrom(const std::string& file, const std::string& toFile) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::absolute(fs::path(file), ec).lexically_normal();
  const fs::path folder = fs::absolute(fs::path(toFile), ec).lexically_normal().parent_path();
  const fs::path relative = target.lexically_relative(folder);
  return EncodeUri(relative.empty() ? target.generic_string() : relative.generic_string());
}

// Leaves out the buffers that `used` does not mark (the reader kept them as
// placeholders, unread) and the buffer views in them, which nothing reads;
// the indices of the rest are renumbered.
void DropUnusedBuffers(tinygltf::Model& model, const std::vector<bool>& used) {
  const auto kept = [&](int buffer) {
    return buffer >= 0 && (static_cast<std::size_t>(buffer) >= used.size() || used[static_cast<std::size_t>(buffer)]);
  };
  std::vector<int> bufferIndex(model.buffers.size(), -1), viewIndex(model.bufferViews.size(), -1);
  std::vector<tinygltf::Buffer> buffers;
  for (std::size_t b = 0; b < model.buffers.size(); ++b) {
    if (!kept(static_cast<int>(b))) continue;
    bufferIndex[b] = static_cast<int>(buffers.size());
    buffers.push_back(std::move(model.buffers[b]));
  }
  std::vector<tinygltf::BufferView> views;
  for (std::size_t v = 0; v < model.bufferViews.size(); ++v) {
    tinygltf::BufferView& view = model.bufferViews[v];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= bufferIndex.size() ||
        bufferIndex[static_cast<std::size_t>(view.buffer)] < 0) {
      continue;
    }
    view.buffer = bufferIndex[static_cast<std::size_t>(view.buffer)];
    viewIndex[v] = static_cast<int>(views.size());
    views.push_back(std::move(view));
  }
  const auto remap = [&](int& view) {
    if (view >= 0 && static_cast<std::size_t>(view) < viewIndex.size()) view = viewIndex[static_cast<std::size_t>(view)];
  };
  for (tinygltf::Accessor& a : model.accessors) {
    remap(a.bufferView);
    remap(a.sparse.indices.bufferView);
    remap(a.sparse.values.bufferView);
  }
  for (tinygltf::Image& image : model.images) remap(image.bufferView);
  model.buffers = std::move(buffers);
  model.bufferViews = std::move(views);
}

// Points texture info `info` at texture `texture` in texture coordinates
// `texCoord`; its extensions (a texture transform, say) and extras stay as
// the target had them, since the map was painted through them.
template <typename Info>
void PointAt(Info& info, int texture, int texCoord) {
  info.index = texture;
  info.texCoord = texCoord;
}

// Points slot `slot` of `material` at texture `texture`, painted in texture
// coordinates `texCoord`, with the factors that slot's texture is multiplied
// by taken from `from` (the source material the map was carried from; null:
// 1, so that the image shows as it is).
void SetSlot(tinygltf::Material& material, const std::string& slot, int texture, int texCoord,
             const MaterialFactors* from) {
  auto& pbr = material.pbrMetallicRoughness;
  const auto factor = [&](const std::optional<double>& f) { return from != nullptr && f ? *f : 1.0; };
  if (slot == "baseColor") {
    PointAt(pbr.baseColorTexture, texture, texCoord);
    const std::array<double, 3> rgb = from != nullptr && from->baseColor ? *from->baseColor : std::array<double, 3>{1, 1, 1};
    pbr.baseColorFactor = {rgb[0], rgb[1], rgb[2], from != nullptr ? factor(from->opacity) : 1.0};
  } else if (slot == "metallicRoughness") {
    PointAt(pbr.metallicRoughnessTexture, texture, texCoord);
    pbr.metallicFactor = from != nullptr ? factor(from->metallic) : 1.0;
    pbr.roughnessFactor = from != nullptr ? factor(from->roughness) : 1.0;
  } else if (slot == "normal") {
    PointAt(material.normalTexture, texture, texCoord);
    // A carried normal map holds the vectors themselves (a source texture's
    // scale is applied when it is read), so the asset scales them by 1.
    material.normalTexture.scale = 1.0;
  } else if (slot == "occlusion") {
    PointAt(material.occlusionTexture, texture, texCoord);
    material.occlusionTexture.strength = from != nullptr ? factor(from->occlusionStrength) : 1.0;
  } else if (slot == "emissive") {
    PointAt(material.emissiveTexture, texture, texCoord);
    // The texture is multiplied by the factor, black by default: a source
    // that states none showed its texture as it is.
    const std::array<double, 3> e = from != nullptr && from->emissive ? *from->emissive : std::array<double, 3>{1, 1, 1};
    material.emissiveFactor = {e[0], e[1], e[2]};
    const double strength = from != nullptr ? factor(from->emissiveStrength) : 1.0;
    if (strength != 1.0) {
      material.extensions["KHR_materials_emissive_strength"] =
          tinygltf::Value(tinygltf::Value::Object{{"emissiveStrength", tinygltf::Value(strength)}});
    } else {
      material.extensions.erase("KHR_materials_emissive_strength");
    }
  }
}

// The settings of the whole material that `from` states: alpha mode (a
// source with an opacity below 1 and no mode of its own blends), alpha
// cutoff, two sides.
void TakeSettings(tinygltf::Material& material, const MaterialFactors& from) {
  if (from.alphaMode) {
    material.alphaMode = *from.alphaMode;
  } else if (from.opacity && *from.opacity < 1.0) {
    material.alphaMode = "BLEND";
  }
  if (from.alphaCutoff) material.alphaCutoff = *from.alphaCutoff;
  if (from.doubleSided) material.doubleSided = *from.doubleSided;
}

// The materials the primitives use, one made for those that use none.
std::vector<int> UsedMaterials(tinygltf::Model& model) {
  std::vector<bool> used(model.materials.size(), false);
  int made = -1;
  for (tinygltf::Mesh& mesh : model.meshes) {
    for (tinygltf::Primitive& p : mesh.primitives) {
      if (p.material < 0 || static_cast<std::size_t>(p.material) >= model.materials.size()) {
        if (made < 0) {
          tinygltf::Material material;
          material.name = "texshift";
          model.materials.push_back(material);
          used.push_back(false);
          made = static_cast<int>(model.materials.size() - 1);
        }
        p.material = made;
      }
      used[static_cast<std::size_t>(p.material)] = true;
    }
  }
  std::vector<int> list;
  for (std::size_t m = 0; m < used.size(); ++m) {
    if (used[m]) list.push_back(static_cast<int>(m));
  }
  return list;
}

// Gives the materials of `model` (made from `mesh` by MeshGltfModel) the
// textures the target's materials name in glTF's slots, so that those no map
// replaces stay: a file by its path from `outPath`'s folder, an embedded
// image in the buffer. Only PNG and JPEG images (all glTF takes), painted in
// the texture coordinates the mesh was read with (`uvSet`, written as 0).
void AddTargetTextures(tinygltf::Model& model, const Mesh& mesh, std::int32_t uvSet, const std::string& outPath) {
  for (std::size_t m = 0; m < mesh.materials.size() && m < model.materials.size(); ++m) {
    for (const MaterialTexture& t : mesh.materials[m].textures) {
      const bool slot = t.kind == "baseColor" || t.kind == "normal" || t.kind == "occlusion" || t.kind == "emissive";
      const bool png = t.path.empty() ? t.mimeType == "image/png" : EndsWith(t.path, ".png");
      const bool jpeg = t.path.empty() ? t.mimeType == "image/jpeg" || t.mimeType == "image/jpg"
                                       : EndsWith(t.path, ".jpg") || EndsWith(t.path, ".jpeg");
      if (!slot || t.uvSet != uvSet || (!png && !jpeg) || (t.path.empty() && t.bytes.empty())) continue;
      tinygltf::Image image;
      if (t.path.empty()) {
        image.bufferView = AddBufferView(model, t.bytes);
        image.mimeType = png ? "image/png" : "image/jpeg";
      } else {
        image.uri = UriFrom(t.path, outPath);
      }
      model.images.push_back(image);
      tinygltf::Texture texture;
      texture.source = static_cast<int>(model.images.size() - 1);
      model.textures.push_back(texture);
      SetSlot(model.materials[m], t.kind, static_cast<int>(model.textures.size() - 1), 0,
              &mesh.materials[m].factors);
    }
  }
}

// Sets each of `images` on every material a primitive of `model` uses (one
// made for those that use none) and writes the model to `writePath` as
// `outPath` names it: binary for .glb.
void SetImagesAndWrite(tinygltf::Model& model, const std::string& outPath, const std::vector<GltfSlotImage>& images,
                       int texCoord, const std::string& writePath) {
  const bool binary = EndsWith(outPath, ".glb");
  const std::vector<int> materials = UsedMaterials(model);
  for (const GltfSlotImage& slot : images) {
    tinygltf::Image image;
    image.name = std::filesystem::path(slot.file).filename().string();
    if (binary) {
      image.bufferView = AddBufferView(model, ReadBytes(slot.bytesFrom, slot.file));
      image.mimeType = MimeOf(slot.file);
    } else {
      image.uri = UriFrom(slot.file, outPath);
    }
    model.images.push_back(image);
    tinygltf::Texture texture;
    texture.source = static_cast<int>(model.images.size() - 1);
    model.textures.push_back(texture);
    for (const int m : materials) {
      const std::size_t i = static_cast<std::size_t>(m);
      SetSlot(model.materials[i], slot.slot, static_cast<int>(model.textures.size() - 1), texCoord,
              i < slot.from.size() ? slot.from[i] : nullptr);
    }
  }
  // Each material's settings from the first source material it takes a map from.
  for (const int m : materials) {
    const std::size_t i = static_cast<std::size_t>(m);
    for (const GltfSlotImage& slot : images) {
      if (i < slot.from.size() && slot.from[i] != nullptr) {
        TakeSettings(model.materials[i], *slot.from[i]);
        break;
      }
    }
  }
  // A material given an emissive strength names its extension as used.
  const char* strength = "KHR_materials_emissive_strength";
  bool strengthUsed = false;
  for (const tinygltf::Material& m : model.materials) strengthUsed = strengthUsed || m.extensions.count(strength) != 0;
  if (strengthUsed && std::find(model.extensionsUsed.begin(), model.extensionsUsed.end(), strength) == model.extensionsUsed.end()) {
    model.extensionsUsed.push_back(strength);
  }
  tinygltf::TinyGLTF writer;
  writer.SetImageWriter(nullptr, nullptr);
  std::ostringstream text;
  if (!writer.WriteGltfSceneToStream(&model, text, !binary, binary)) throw std::runtime_error("cannot write the glTF file");
  const std::string bytes = text.str();
  OutputFile out;
  OpenOutput(writePath, outPath, out);
  WriteOutput(out, bytes.data(), bytes.size());
  FinishOutput(out);
}

}  // namespace

void LoadGltfModel(const std::string& path, tinygltf::Model& model) {
  GltfReadSettings settings;
  settings.allowOutsideFiles = true;
  ParseGltfSource(ReadGltfSource(path, EndsWith(path, ".glb"), settings), model);
}

void WriteGltfAsset(const GltfSource& target, const std::string& outPath, const std::vector<GltfSlotImage>& images,
                    int texCoord, const std::string& writePath) {
  tinygltf::Model model;
  ParseGltfSource(target, model);
  DropUnusedBuffers(model, target.bufferUsed);
  // Buffer 0 becomes a binary file's own chunk; the other buffers, and every
  // buffer of a text file, are written inside the file.
  for (tinygltf::Buffer& buffer : model.buffers) buffer.uri.clear();
  for (std::size_t i = 0; i < model.images.size(); ++i) {
    tinygltf::Image& image = model.images[i];
    if (!image.uri.empty() && i < target.imageFiles.size() && !target.imageFiles[i].empty()) {
      image.uri = UriFrom(target.imageFiles[i], outPath);
    } else if (image.bufferView < 0 && !image.image.empty()) {
      image.bufferView = AddBufferView(model, image.image);
      image.image.clear();
      image.as_is = false;
    }
  }
  SetImagesAndWrite(model, outPath, images, texCoord, writePath);
}

void WriteMeshGltfAsset(const Mesh& mesh, std::int32_t uvSet, const std::vector<std::string>& materialNames,
                        const std::string& outPath, const std::vector<GltfSlotImage>& images, const std::string& writePath) {
  tinygltf::Model model;
  MeshGltfModel(mesh, materialNames, model);
  AddTargetTextures(model, mesh, uvSet, outPath);
  SetImagesAndWrite(model, outPath, images, 0, writePath);
}

}  // namespace texshift
