/*
 * Builds the text of OBJ and MTL files as strings; opening and writing files is left to the
 * caller. The MTL side writes one block per material, taking factors through the `from` pointers
 * of its maps, which must stay valid during the call. The OBJ side has two routes: one writes a
 * mesh out from its flat arrays, the other copies existing OBJ text and swaps only its material
 * lines. The two sides meet only through names, so the material names given to both must agree for
 * faces to find their material.
 */
#include "mesh/obj_asset.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "mesh/mtl_file.hpp"

namespace texshift {
namespace {

// The first word of a line, after blanks.
std::string FirstWord(const std::string& line) {
  std::size_t a = 0;
  while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) ++a;
  std::size_t b = a;
  while (b < line.size() && line[b] != ' ' && line[b] != '\t' && line[b] != '\r') ++b;
  return line.substr(a, b - a);
}

// The longest result at 17 digits, with sign, point and a three-digit exponent, is 24 characters,
// so 40 leaves room. 17 digits are enough to read the same double back; the default 9 is used for
// material factors.
std::string Number(double v, int digits = 9) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}

// "<statement> a b c" for colour `c` scaled by `scale`.
std::string ColourLine(const char* statement, const std::array<double, 3>& c, double scale = 1.0) {
  return std::string(statement) + " " + Number(c[0] * scale) + " " + Number(c[1] * scale) + " " + Number(c[2] * scale) + "\n";
}

constexpr std::array<double, 3> kWhite{1.0, 1.0, 1.0};

// The factor lines of material `m` that lead its map lines.
std::string LeadLines(const MtlAssetMaterial& m) {
  // The two sources can differ: with a map_Bump from A followed by a map_Kd from B, "Kd" and "d"
  // come from B but "Ks" and "Ns" from A. Maps with a null source are passed over in both
  // searches.
  const MaterialFactors* base = nullptr;
  const MaterialFactors* first = nullptr;
  for (const MtlAssetMap& map : m.maps) {
    if (base == nullptr && SameMtlStatement(map.statement, "map_Kd")) base = map.from;
    if (first == nullptr) first = map.from;
  }
  std::string out = ColourLine("Kd", base != nullptr && base->baseColor ? *base->baseColor : kWhite);
  if (first != nullptr && first->specular) out += ColourLine("Ks", *first->specular);
  if (first != nullptr && first->shininess) out += "Ns " + Number(*first->shininess) + "\n";
  if (base != nullptr && base->opacity) out += "d " + Number(*base->opacity) + "\n";
  return out;
}

// The factor line a map's line is led by, if any.
std::string MapLead(const MtlAssetMap& map) {
  const MaterialFactors* f = map.from;
  if (SameMtlStatement(map.statement, "map_Ke")) {
    // Strength is folded into the colour, so values may exceed 1: emissive 0.5 0.25 0 at strength
    // 4 gives "Ke 2 1 0". Without an emissive colour the strength is not used.
    return f != nullptr && f->emissive ? ColourLine("Ke", *f->emissive, f->emissiveStrength.value_or(1.0)) : ColourLine("Ke", kWhite);
  }
  if (SameMtlStatement(map.statement, "map_Pr")) return "Pr " + Number(f != nullptr ? f->roughness.value_or(1.0) : 1.0) + "\n";
  if (SameMtlStatement(map.statement, "map_Pm")) return "Pm " + Number(f != nullptr ? f->metallic.value_or(1.0) : 1.0) + "\n";
  return {};
}

}  // namespace

std::string MtlAssetText(const std::vector<MtlAssetMaterial>& materials) {
  std::string out = "# written by texshift\n";
  for (const MtlAssetMaterial& m : materials) {
    out += "newmtl " + m.name + "\n" + LeadLines(m);
    for (const MtlAssetMap& map : m.maps) out += MapLead(map) + map.statement + " " + map.path + "\n";
  }
  return out;
}

std::string ObjMeshText(const Mesh& mesh, const std::string& mtlName, const std::vector<std::string>& materialNames) {
  // An OBJ reader takes no "nan" or "inf" for a number.
  const auto finite = [](const std::vector<double>& values, const char* what) {
    for (const double v : values) {
      if (!std::isfinite(v)) throw std::runtime_error(std::string("a ") + what + " is not a finite number an OBJ file can hold");
    }
  };
  finite(mesh.flatV, "vertex position");
  finite(mesh.flatTC, "texture coordinate");
  const std::size_t materialCount = mesh.materials.size();
  // Normals are all or nothing: one missing corner, index out of range or non-finite value drops
  // every "vn" line and the third index of every face, whereas a bad position or texture
  // coordinate throws.
  bool normals = mesh.flatFN.size() == 3 * static_cast<std::size_t>(mesh.nF);
  for (std::size_t c = 0; normals && c < mesh.flatFN.size(); ++c) normals = mesh.flatFN[c] >= 0 && mesh.flatFN[c] < mesh.nN;
  for (std::size_t i = 0; normals && i < mesh.flatN.size(); ++i) normals = std::isfinite(mesh.flatN[i]);
  std::string out = "# written by texshift\nmtllib " + mtlName + "\n";
  for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(mesh.nV); i += 3) {
    out += "v " + Number(mesh.flatV[i], 17) + " " + Number(mesh.flatV[i + 1], 17) + " " + Number(mesh.flatV[i + 2], 17) + "\n";
  }
  for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(mesh.nTC); i += 2) {
    out += "vt " + Number(mesh.flatTC[i], 17) + " " + Number(mesh.flatTC[i + 1], 17) + "\n";
  }
  for (std::size_t i = 0; normals && i < 3 * static_cast<std::size_t>(mesh.nN); i += 3) {
    out += "vn " + Number(mesh.flatN[i], 17) + " " + Number(mesh.flatN[i + 1], 17) + " " + Number(mesh.flatN[i + 2], 17) + "\n";
  }
  // No material index equals this start value, so the first face always writes a "usemtl" line.
  std::size_t current = SIZE_MAX;
  for (std::size_t f = 0; f < static_cast<std::size_t>(mesh.nF); ++f) {
    const std::int32_t given = f < mesh.faceMaterial.size() ? mesh.faceMaterial[f] : -1;
    // Negative and too large indices share the slot just past the materials: with 2 materials, -1
    // and 5 both become 2 and use materialNames[2] if it is given.
    const std::size_t m = given >= 0 && static_cast<std::size_t>(given) < materialCount ? static_cast<std::size_t>(given) : materialCount;
    if (m != current) {
      out += "usemtl " + (m < materialNames.size() ? materialNames[m] : std::string("texshift")) + "\n";
      current = m;
    }
    out += "f";
    for (std::size_t c = 3 * f; c < 3 * f + 3; ++c) {
      // OBJ counts from 1 and the arrays from 0, so corner indices 0, 0, 0 are written "1/1/1".
      out += " " + std::to_string(mesh.flatF[c] + 1) + "/" + std::to_string(mesh.flatFTC[c] + 1);
      if (normals) out += "/" + std::to_string(mesh.flatFN[c] + 1);
    }
    out += "\n";
  }
  return out;
}

std::string ObjAssetText(const std::string& text, const std::string& mtlName, const std::string& material) {
  const std::string use = "usemtl " + material + "\n";
  std::string out = "mtllib " + mtlName + "\n" + use;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The line keeps its own newline, so kept lines are copied unchanged, and `start` moves on
    // before any line is skipped.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    const std::string word = FirstWord(line);
    start = end;
    if (word == "mtllib" || word == "usemtl") continue;
    out += line;
    // Only a last line without a newline gets one here; otherwise a "usemtl" added after it would
    // run into it.
    if (line.back() != '\n') out += '\n';
    if (word == "o" || word == "g") out += use;
  }
  return out;
}

}  // namespace texshift
