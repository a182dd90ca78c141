/*
 * Turns the library names of an OBJ mesh into file paths and collects from such files the textures
 * of materials the caller already lists. MaterialLibraryFiles makes the paths; ReadMtlFile goes
 * through one file line by line, adding textures to the material the latest newmtl selected. Words
 * keeps the position in a line, which SkipOption advances past an option's values until only the
 * file name is left.
 */
#include "mesh/mtl_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <strings.h>
#include <sys/stat.h>

namespace texshift {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The two parts are simply joined, so `folder` must be empty or end in a slash, as FolderOf
// returns it.
std::string Resolve(const std::string& name, const std::string& folder) {
  return !name.empty() && name[0] == '/' ? name : folder + name;
}

// The statements that name a texture file.
bool IsTextureStatement(const std::string& s) {
  static const char* const kOthers[] = {"bump", "disp", "norm", "refl", "decal"};
  if (s.size() > 4 && strncasecmp(s.c_str(), "map_", 4) == 0) return true;
  for (const char* other : kOthers) {
    if (strcasecmp(s.c_str(), other) == 0) return true;
  }
  return false;
}

// The words of text[at, ...) one at a time.
struct Words {
  // Held by reference: the string must outlive this object.
  const std::string& text;
  std::size_t at = 0;
  void SkipBlanks() {
    while (at < text.size() && IsBlank(text[at])) ++at;
  }
  // Gives an empty word at the end of the text, which is neither a number nor an option and so
  // ends the callers' loops.
  std::string Next() {
    SkipBlanks();
    const std::size_t start = at;
    while (at < text.size() && !IsBlank(text[at])) ++at;
    return text.substr(start, at - start);
  }
  // The next word without taking it.
  std::string Peek() {
    const std::size_t keep = at;
    std::string word = Next();
    at = keep;
    return word;
  }
};

bool IsNumber(const std::string& word) {
  if (word.empty()) return false;
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  // The whole word must be used up: "1.5" is a number, "1.5x" is not.
  return end == word.c_str() + word.size();
}

// Takes the values of option `opt` from `w`: how many it has by the option
// (numbers for the vector options, as many of up to three as are written),
// and whether they would change how the texture is read.
bool SkipOption(const std::string& opt, Words& w) {
  const auto numbers = [&](std::size_t most, double neutral) {
    bool changes = false;
    // Peeking first leaves the word after a short list alone: "-s 2 wood.png" takes only the 2,
    // and reports a change because 2 differs from 1.
    for (std::size_t k = 0; k < most && IsNumber(w.Peek()); ++k) {
      const double value = std::strtod(w.Next().c_str(), nullptr);
      changes = changes || value != neutral;
    }
    return changes;
  };
  if (opt == "-o" || opt == "-t") return numbers(3, 0.0);
  if (opt == "-s") return numbers(3, 1.0);
  if (opt == "-bm") return numbers(1, 1.0);
  if (opt == "-mm") {
    // A value left out counts as its neutral one, base 0 or gain 1.
    const std::string base = IsNumber(w.Peek()) ? w.Next() : "0";
    const std::string gain = IsNumber(w.Peek()) ? w.Next() : "1";
    return std::strtod(base.c_str(), nullptr) != 0.0 || std::strtod(gain.c_str(), nullptr) != 1.0;
  }
  if (opt == "-clamp") return strcasecmp(w.Next().c_str(), "on") == 0;
  if (opt == "-imfchan") {
    w.Next();
    return true;
  }
  // -blendu, -blendv, -cc, -boost, -texres, -type, -colorspace and any other:
  // one value, no bearing on where a texel is read.
  w.Next();
  return false;
}

// Strips a trailing "\r" and blanks.
std::string Trimmed(std::string line) {
  while (!line.empty() && (line.back() == '\r' || IsBlank(line.back()))) line.pop_back();
  return line;
}

}  // namespace

bool SameMtlStatement(const std::string& kind, const std::string& wanted) {
  const auto bump = [](const std::string& s) {
    return strcasecmp(s.c_str(), "bump") == 0 || strcasecmp(s.c_str(), "map_bump") == 0;
  };
  // "bump" and "map_bump" count as one statement, in any letter case.
  return strcasecmp(kind.c_str(), wanted.c_str()) == 0 || (bump(kind) && bump(wanted));
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // The slash is kept: "tex/a.mtl" gives "tex/", and "a.mtl" gives an empty folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::string> MaterialLibraryFiles(const Mesh& mesh, const std::string& objPath) {
  const std::string folder = FolderOf(objPath);
  std::vector<std::string> files;
  const auto add = [&](const std::string& name) {
    const std::string path = Resolve(name, folder);
    for (const std::string& f : files) {
      // Repeated paths are dropped, keeping the order of first appearance.
      if (f == path) return;
    }
    files.push_back(path);
  };
  for (const std::string& entry : mesh.materialLibraries) {
    // The entry is tried whole first, so an existing "my wood.mtl" is not split at its blank.
    if (FileExists(Resolve(entry, folder))) {
      add(entry);
      continue;
    }
    std::string name;
    for (std::size_t k = 0; k < entry.size(); ++k) {
      if (entry[k] == '\\' && k + 1 < entry.size() && IsBlank(entry[k + 1])) {
        name += entry[++k];
      } else if (IsBlank(entry[k])) {
        if (!name.empty()) add(name);
        name.clear();
      } else {
        name += entry[k];
      }
    }
    if (!name.empty()) add(name);
  }
  return files;
}

void ReadMtlFile(const std::string& path, const std::vector<std::string>& wanted, const std::string& meshFolder,
                 std::vector<MeshMaterial>& materials, std::vector<std::string>& warnings) {
  struct stat st {};
  // A failed stat is let through, so that opening the file reports the reason.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw std::runtime_error("not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
  const std::string folder = FolderOf(path);
  MeshMaterial* current = nullptr;
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = Trimmed(raw);
    Words w{line};
    const std::string statement = w.Next();
    if (statement == "newmtl") {
      const std::string name = w.Next();  // the first word, as "usemtl" names it
      // A name not in `materials` leaves `current` null, and its statements are skipped until the
      // next newmtl.
      current = nullptr;
      for (MeshMaterial& m : materials) {
        // Among materials of equal name the last one is taken.
        if (m.name == name) current = &m;
      }
      continue;
    }
    if (current == nullptr || !IsTextureStatement(statement)) continue;
    bool asked = false;
    for (const std::string& kind : wanted) asked = asked || SameMtlStatement(statement, kind);
    if (!asked) continue;
    while (w.Peek().size() > 1 && w.Peek()[0] == '-' && !IsNumber(w.Peek())) {
      const std::string opt = w.Next();
      if (SkipOption(opt, w)) warnings.push_back(statement + " option " + opt + " ignored");
    }
    w.SkipBlanks();
    // The rest of the line is one name, blanks included: "map_Kd -s 2 2 my wood.png" gives "my
    // wood.png".
    std::string file = line.substr(w.at);
    for (char& c : file) c = c == '\\' ? '/' : c;
    if (file.empty()) continue;
    std::string resolved = Resolve(file, folder);
    // An absolute path that does not exist here is looked for by its last component in the mesh's
    // folder: "/old/tex/a.png" becomes `meshFolder` plus "a.png". If that is missing too, the path
    // stays as written.
    if (file[0] == '/' && !FileExists(resolved)) {
      const std::string beside = meshFolder + file.substr(file.rfind('/') + 1);
      if (FileExists(beside)) resolved = beside;
    }
    MaterialTexture texture;
    texture.kind = statement;
    texture.path = resolved;
    current->textures.push_back(std::move(texture));
  }
  // The loop ends on a read error just as at the end of the file; only this test tells them apart.
  // Textures added before the error stay in `materials`.
  if (in.bad()) throw std::runtime_error(std::string("cannot read: ") + std::strerror(errno));
}

}  // namespace texshift
