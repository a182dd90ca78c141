#include "app/asset.hpp"

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <strings.h>

#include "mesh/gltf_asset.hpp"
#include "common/quoted.hpp"
#include "common/output_file.hpp"
#include "mesh/mtl_file.hpp"
#include "mesh/obj_asset.hpp"
#include "texture/udim.hpp"

namespace texshift {
namespace {

// The name of the one material an OBJ asset's MTL file holds.
constexpr const char* kMaterialName = "texshift";

// Whose words a texture kind is in: MTL statements, glTF slots, the kinds
// the FBX reader gives (glTF's where glTF has them, "metallic",
// "roughness", "specular" besides), or none (PLY).
enum class Words { Mtl, Gltf, Fbx, Other };

// Ignores case, so "A.OBJ" counts. The length is tested first, or the pointer would start before a
// shorter string.
bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

Words WordsOf(const std::string& meshPath) {
  if (EndsWith(meshPath, ".obj")) return Words::Mtl;
  if (EndsWith(meshPath, ".gltf") || EndsWith(meshPath, ".glb")) return Words::Gltf;
  if (EndsWith(meshPath, ".fbx")) return Words::Fbx;
  return Words::Other;
}

// Whether the asset is written from the target's own file (an OBJ target's
// text, a glTF target's record) rather than from its mesh record.
bool FromTargetFile(const Options& o) {
  const Words target = WordsOf(o.targetMesh);
  return target == Words::Mtl || target == Words::Gltf;
}

// The words of the asset's slots: its file's format.
Words AssetWords(const Options& o) { return FromTargetFile(o) ? WordsOf(o.targetMesh) : WordsOf(o.writeAsset); }

// MTL statements and the glTF slots they stand for, the first of a slot
// being the one written.
struct SlotPair {
  const char* mtl;
  const char* gltf;
};
constexpr SlotPair kSlotPairs[] = {{"map_Kd", "baseColor"}, {"map_Bump", "normal"}, {"norm", "normal"},
                                   {"map_Ke", "emissive"}};

// The FBX reader's kinds and the MTL statements they stand for.
constexpr SlotPair kFbxToMtl[] = {{"map_Kd", "baseColor"}, {"map_Bump", "normal"}, {"map_Ke", "emissive"},
                                  {"map_Pm", "metallic"},  {"map_Pr", "roughness"}, {"map_Ks", "specular"}};

// `kind` (in `from`'s words) in `to`'s words; empty when it has none there.
std::string Translate(const std::string& kind, Words from, Words to) {
  if (from == Words::Fbx) {
    if (to == Words::Gltf) return Translate(kind, Words::Gltf, Words::Gltf);
    for (const SlotPair& p : kFbxToMtl) {
      if (to == Words::Mtl && strcasecmp(kind.c_str(), p.gltf) == 0) return p.mtl;
    }
    return {};
  }
  if (from == to) {
    if (to != Words::Gltf) return kind;
    for (const char* slot : {"baseColor", "metallicRoughness", "normal", "occlusion", "emissive"}) {
      if (strcasecmp(kind.c_str(), slot) == 0) return slot;
    }
    return {};
  }
  for (const SlotPair& p : kSlotPairs) {
    if (from == Words::Mtl && to == Words::Gltf && SameMtlStatement(kind, p.mtl)) return p.gltf;
    if (from == Words::Gltf && to == Words::Mtl && strcasecmp(kind.c_str(), p.gltf) == 0) return p.mtl;
  }
  return {};
}

bool SameSlot(Words words, const std::string& a, const std::string& b) {
  return words == Words::Mtl ? SameMtlStatement(a, b) : strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A dot counts only after the last slash: "a/b.obj" gives "a/b.mtl", but "out.v2/mesh" gives
// "out.v2/mesh.mtl".
std::string WithExtension(const std::string& path, const char* ext) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExt ? path.substr(0, dot) : path) + ext;
}

// `file` as a path from the folder of `from`, for a file that names it.
std::string RelativePath(const std::string& file, const std::string& from) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Works on the names alone, so the file need not exist yet and symbolic links are not followed.
  // /p/tex/d.png named from /p/out/a.mtl gives ../tex/d.png; where no relative path exists, the
  // absolute one is used.
  const fs::path target = fs::absolute(fs::path(file), ec).lexically_normal();
  const fs::path folder = fs::absolute(fs::path(from), ec).lexically_normal().parent_path();
  const fs::path relative = target.lexically_relative(folder);
  return relative.empty() ? target.string() : relative.string();
}

void WriteText(const std::string& text, const PendingFile& pending) {
  OutputFile out;
  OpenOutput(pending.writePath, pending.finalPath, out);
  WriteOutput(out, text.data(), text.size());
  FinishOutput(out);
}

// The name an OBJ asset's "mtllib" line gives its MTL file.
std::string MtlName(const Options& o) {
  const std::string mtl = WithExtension(o.writeAsset, ".mtl");
  return mtl.substr(mtl.rfind('/') + 1);
}

// The path an OBJ asset's MTL file names map `k`'s output by; one starting
// with '-' is led by "./", as MTL readers take such a word for an option.
std::string MapPathInMtl(const Options& o, std::size_t k) {
  const std::string path = RelativePath(o.maps[k].out, WithExtension(o.writeAsset, ".mtl"));
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// Whether `name` holds a character no OBJ or MTL line can carry as part of
// a name: a control character ends the line (a newline, a carriage return)
// or is read as something else.
bool HasControlCharacter(const std::string& name) {
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// The factors asset material `a` takes with map `k`, by the source material
// `from` chose for it (null: none, the map shows as it is).
const MaterialFactors* FactorsFor(const AssetSource& from, std::size_t k, std::size_t a) {
  if (from.source == nullptr || k >= from.sourceMaterial.size() || a >= from.sourceMaterial[k].size()) return nullptr;
  const std::int32_t s = from.sourceMaterial[k][a];
  if (s < 0 || static_cast<std::size_t>(s) >= from.source->materials.size()) return nullptr;
  return &from.source->materials[static_cast<std::size_t>(s)].factors;
}

// The names of an asset's materials written from the target's mesh record:
// per target material its name, with every blank and control character as
// '_' (an MTL line ends a name at a blank), "material_<m>" when that is
// empty, then "texshift" for the faces without one; a name taken before
// gets "_<m>" until it is free.
std::vector<std::string> AssetMaterialNames(const Mesh& target) {
  std::vector<std::string> names;
  const auto taken = [&](const std::string& name) {
    for (const std::string& n : names) {
      if (n == name) return true;
    }
    return false;
  };
  for (std::size_t m = 0; m <= target.materials.size(); ++m) {
    std::string name = m < target.materials.size() ? target.materials[m].name : kMaterialName;
    for (char& c : name) {
      const auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u == 0x7F) c = '_';
    }
    if (name.empty()) name = "material_" + std::to_string(m);
    while (taken(name)) name += "_" + std::to_string(m);
    names.push_back(name);
  }
  return names;
}

// Adds to `out` the texture files of target material `target` (an FBX
// target's) whose MTL statement no map of `out` takes, by their paths from
// the MTL file, with the target material's own factors; embedded images
// (which an MTL file cannot name) and paths no MTL line can carry are left
// out.
void KeepTargetTextures(const Options& o, const MeshMaterial& target, MtlAssetMaterial& out) {
  for (const MaterialTexture& t : target.textures) {
    const std::string statement = Translate(t.kind, Words::Fbx, Words::Mtl);
    if (statement.empty() || t.path.empty()) continue;
    bool taken = false;
    for (const MtlAssetMap& map : out.maps) taken = taken || SameMtlStatement(map.statement, statement);
    std::string path = RelativePath(t.path, WithExtension(o.writeAsset, ".mtl"));
    if (!path.empty() && path[0] == '-') path = "./" + path;
    if (taken || HasControlCharacter(path)) continue;
    out.maps.push_back(MtlAssetMap{statement, path, &target.factors});
  }
}

// The MTL file of an OBJ asset: one material for an OBJ target, one per
// target material (and one for faces without) for a target written from its
// mesh record, each naming every map the asset names.
std::string MtlText(const Options& o, const AssetSource& from) {
  std::vector<std::string> leftOut;
  const std::vector<std::string> slots = AssetSlots(o, leftOut);
  std::vector<std::string> names{kMaterialName};
  if (!FromTargetFile(o)) {
    if (from.target == nullptr) throw std::runtime_error("the target was not kept for the asset");
    names = AssetMaterialNames(*from.target);
    // The material of faces without one, only when there are such faces.
    const Mesh& t = *from.target;
    bool without = false;
    for (std::int32_t f = 0; f < t.nF && !without; ++f) {
      const std::int32_t m = static_cast<std::size_t>(f) < t.faceMaterial.size() ? t.faceMaterial[static_cast<std::size_t>(f)] : -1;
      without = m < 0 || static_cast<std::size_t>(m) >= t.materials.size();
    }
    if (!without) names.pop_back();
  }
  std::vector<MtlAssetMaterial> materials;
  for (std::size_t a = 0; a < names.size(); ++a) {
    MtlAssetMaterial material{names[a], {}};
    for (std::size_t k = 0; k < slots.size(); ++k) {
      if (!slots[k].empty()) material.maps.push_back(MtlAssetMap{slots[k], MapPathInMtl(o, k), FactorsFor(from, k, a)});
    }
    if (!FromTargetFile(o) && a < from.target->materials.size()) KeepTargetTextures(o, from.target->materials[a], material);
    materials.push_back(std::move(material));
  }
  return MtlAssetText(materials);
}

}  // namespace

std::string AssetPathError(const Options& o) {
  const std::string& out = o.writeAsset;
  const Words target = WordsOf(o.targetMesh);
  if (target == Words::Mtl && !EndsWith(out, ".obj")) {
    return "--write-asset " + out + ": an OBJ target is written as an .obj file";
  }
  if (target == Words::Gltf && !EndsWith(out, ".glb") && !EndsWith(out, ".gltf")) {
    return "--write-asset " + out + ": a glTF target is written as a .glb or .gltf file";
  }
  if (!FromTargetFile(o) && AssetWords(o) != Words::Mtl && AssetWords(o) != Words::Gltf) {
    return "--write-asset " + out + ": an asset is written as a .glb, .gltf or .obj file";
  }
  for (const MapFiles& m : o.maps) {
    if (IsTilePattern(m.out)) return "--write-asset " + out + ": " + m.out + " is a tile set; an asset names one image per slot";
  }
  if (AssetWords(o) != Words::Mtl) return {};
  const auto unwritable = [&](const std::string& name, const char* where) {
    return "--write-asset " + Quoted(out) + ": " + Quoted(name) + " cannot be written on " + where +
           ": the name holds a control character";
  };
  if (HasControlCharacter(MtlName(o))) return unwritable(MtlName(o), "the OBJ file's mtllib line");
  std::vector<std::string> leftOut;
  const std::vector<std::string> slots = AssetSlots(o, leftOut);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (!slots[k].empty() && HasControlCharacter(MapPathInMtl(o, k))) {
      return unwritable(MapPathInMtl(o, k), "a line of the MTL file");
    }
  }
  return {};
}

bool AssetNeedsObjText(const Options& o) { return !o.writeAsset.empty() && WordsOf(o.targetMesh) == Words::Mtl; }

std::vector<std::string> AssetFiles(const Options& o) {
  if (o.writeAsset.empty()) return {};
  if (AssetWords(o) == Words::Mtl) return {o.writeAsset, WithExtension(o.writeAsset, ".mtl")};
  return {o.writeAsset};
}

std::string TargetSlotOf(const Options& o, const std::string& kind) {
  return Translate(kind, WordsOf(o.sourceMesh), WordsOf(o.targetMesh));
}

std::vector<std::string> AssetSlots(const Options& o, std::vector<std::string>& leftOut) {
  const Words from = WordsOf(o.sourceMesh), to = AssetWords(o);
  std::vector<std::string> slots(o.maps.size());
  const auto taken = [&](const std::string& slot) {
    for (const std::string& s : slots) {
      if (!s.empty() && SameSlot(to, s, slot)) return true;
    }
    return false;
  };
  const auto imageFits = [&](const std::string& file) {
    return to != Words::Gltf || EndsWith(file, ".png") || EndsWith(file, ".jpg") || EndsWith(file, ".jpeg");
  };
  for (std::size_t k = 0; k < o.maps.size(); ++k) {
    const MapFiles& m = o.maps[k];
    if (!IsMaterialInput(o, m.in)) continue;
    const std::string slot = Translate(m.in.substr(1), from, to);
    if (slot.empty()) {
      leftOut.push_back(m.out + " is not named in the asset: " + m.in.substr(1) + " has no slot there");
    } else if (taken(slot)) {
      leftOut.push_back(m.out + " is not named in the asset: an earlier map takes " + slot);
    } else if (!imageFits(m.out)) {
      leftOut.push_back(m.out + " is not named in the asset: glTF images are PNG or JPEG files");
    } else {
      slots[k] = slot;
    }
  }
  const std::string base = to == Words::Gltf ? "baseColor" : "map_Kd";
  bool first = true;
  for (std::size_t k = 0; k < o.maps.size(); ++k) {
    const MapFiles& m = o.maps[k];
    if (IsMaterialInput(o, m.in)) continue;
    if (first && !taken(base) && imageFits(m.out)) {
      slots[k] = base;
    } else {
      leftOut.push_back(m.out + " is not named in the asset: only the first map read from a file is, as " + base);
    }
    first = false;
  }
  return slots;
}

void WriteAssetFile(const Options& o, int file, const PendingFile& pending, const std::vector<std::string>& mapFiles,
                    const AssetSource& from) {
  if (AssetWords(o) == Words::Mtl && file == 1) {
    WriteText(MtlText(o, from), pending);
    return;
  }
  if (AssetWords(o) == Words::Mtl) {
    if (FromTargetFile(o)) {
      if (from.objText == nullptr) throw std::runtime_error("the target's text was not kept for the asset");
      WriteText(ObjAssetText(*from.objText, MtlName(o), kMaterialName), pending);
    } else {
      if (from.target == nullptr) throw std::runtime_error("the target was not kept for the asset");
      WriteText(ObjMeshText(*from.target, MtlName(o), AssetMaterialNames(*from.target)), pending);
    }
    return;
  }
  std::vector<std::string> leftOut;
  const std::vector<std::string> slots = AssetSlots(o, leftOut);
  // The asset's materials: the target's, then one for faces without any.
  const std::size_t count = from.target != nullptr ? from.target->materials.size() + 1 : 0;
  std::vector<GltfSlotImage> images;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (slots[k].empty()) continue;
    GltfSlotImage image{slots[k], o.maps[k].out, mapFiles.at(k), {}};
    for (std::size_t a = 0; a < count; ++a) image.from.push_back(FactorsFor(from, k, a));
    images.push_back(std::move(image));
  }
  if (!FromTargetFile(o)) {
    if (from.target == nullptr) throw std::runtime_error("the target was not kept for the asset");
    WriteMeshGltfAsset(*from.target, o.uvSet, AssetMaterialNames(*from.target), o.writeAsset, images, pending.writePath);
    return;
  }
  if (from.gltf == nullptr) throw std::runtime_error("the glTF target was not kept when it was read");
  WriteGltfAsset(*from.gltf, o.writeAsset, images, o.uvSet, pending.writePath);
}

}  // namespace texshift
