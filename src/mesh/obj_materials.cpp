// The OBJ library, given no material reader, keeps no trace of "usemtl"
// (every face gets material -1, the name only shows in a warning), and a
// reader would change how it cuts the file into shapes. What it does keep
// per face, exactly and through the parse in pieces alike, is the smoothing
// group of the last "s" line. The extended form has no use for smoothing
// groups, so the text is rewritten for it: the "s" lines go, and each
// "usemtl" line becomes an "s" line whose number is the material's. Lines
// keep their length, so line numbers and piece offsets stay as they were.
#include "mesh/obj_materials.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "common/quoted.hpp"

namespace texshift {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where the line starting at i ends (its "\n" or "\r", or the text's end).
std::size_t LineEnd(const std::string& text, std::size_t i) {
  while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
  return i;
}

// The start of the line after the one ending at e.
std::size_t NextLine(const std::string& text, std::size_t e) {
  return e + (e + 1 < text.size() && text[e] == '\r' && text[e + 1] == '\n' ? 2 : 1);
}

// The usemtl name as the library reads it: blanks skipped, then up to a
// blank, a line end or a NUL.
std::string NameAt(const std::string& text, std::size_t k, std::size_t e) {
  while (k < e && IsBlank(text[k])) ++k;
  std::size_t end = k;
  while (end < e && !IsBlank(text[end]) && text[end] != '\0') ++end;
  return text.substr(k, end - k);
}

// Writes "s K" over text[t, e) (blanks after it); false when it does not fit.
bool WriteGroup(std::string& text, std::size_t t, std::size_t e, std::size_t k) {
  const std::string line = "s " + std::to_string(k);
  if (line.size() > e - t) return false;
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(t), text.begin() + static_cast<std::ptrdiff_t>(e), ' ');
  std::copy(line.begin(), line.end(), text.begin() + static_cast<std::ptrdiff_t>(t));
  return true;
}

}  // namespace

void NoteObjMaterials(std::string& text, Mesh& mesh) {
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t e = LineEnd(text, i);
    std::size_t t = i;
    while (t < e && IsBlank(text[t])) ++t;
    const std::size_t n = e - t;
    const char* p = text.data() + t;
    if (n >= 2 && p[0] == 's' && IsBlank(p[1])) {
      std::fill(text.begin() + static_cast<std::ptrdiff_t>(t), text.begin() + static_cast<std::ptrdiff_t>(e), ' ');
    } else if (n >= 6 && std::strncmp(p, "usemtl", 6) == 0) {
      const std::string name = NameAt(text, t + 6, e);
      std::size_t k = 0;
      if (!name.empty()) {
        const auto found = index.emplace(name, mesh.materials.size());
        if (found.second) mesh.materials.push_back(MeshMaterial{name, {}});
        k = found.first->second + 1;
      }
      if (!WriteGroup(text, t, e, k)) {
        throw std::runtime_error("more than 99999 materials (\"usemtl " + Quoted(name) + "\")");
      }
    } else if (n >= 7 && std::strncmp(p, "mtllib", 6) == 0 && IsBlank(p[6])) {
      std::size_t a = t + 7, b = e;
      const void* nul = std::memchr(text.data() + a, '\0', b - a);
      if (nul != nullptr) b = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
      while (a < b && IsBlank(text[a])) ++a;
      while (b > a && IsBlank(text[b - 1])) --b;
      // Several names on one line are separated by blanks, as the OBJ
      // library and our own reader read them.
      while (a < b) {
        std::size_t z = a;
        while (z < b && !IsBlank(text[z])) ++z;
        if (z > a) mesh.materialLibraries.push_back(text.substr(a, z - a));
        a = z;
        while (a < b && IsBlank(text[a])) ++a;
      }
    }
    i = e < text.size() ? NextLine(text, e) : e;
  }
}

void TakeFaceMaterials(Mesh& mesh, std::size_t taken) {
  mesh.faceMaterial.clear();
  if (mesh.materials.empty()) return;
  mesh.faceMaterial.reserve(static_cast<std::size_t>(mesh.nF));
  const std::size_t count = mesh.materials.size();
  for (std::size_t k = 0; k < taken && k < mesh.shapes.size(); ++k) {
    for (const unsigned group : mesh.shapes[k].mesh.smoothing_group_ids) {
      mesh.faceMaterial.push_back(group >= 1 && group <= count ? static_cast<std::int32_t>(group - 1) : -1);
    }
  }
  mesh.faceMaterial.resize(static_cast<std::size_t>(mesh.nF), -1);
}

}  // namespace texshift
