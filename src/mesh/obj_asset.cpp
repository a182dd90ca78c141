#include "mesh/obj_asset.hpp"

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

}  // namespace

std::string MtlAssetText(const std::vector<MtlAssetMaterial>& materials) {
  std::string out = "# written by texshift\n";
  for (const MtlAssetMaterial& m : materials) {
    out += "newmtl " + m.name + "\nKd 1 1 1\n";
    for (const MtlAssetMap& map : m.maps) {
      if (SameMtlStatement(map.statement, "map_Ke")) out += "Ke 1 1 1\n";
      out += map.statement + " " + map.path + "\n";
    }
  }
  return out;
}

std::string ObjAssetText(const std::string& text, const std::string& mtlName, const std::string& material) {
  const std::string use = "usemtl " + material + "\n";
  std::string out = "mtllib " + mtlName + "\n" + use;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    const std::string word = FirstWord(line);
    start = end;
    if (word == "mtllib" || word == "usemtl") continue;
    out += line;
    if (line.back() != '\n') out += '\n';
    if (word == "o" || word == "g") out += use;
  }
  return out;
}

}  // namespace texshift
