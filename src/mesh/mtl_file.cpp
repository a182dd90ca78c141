#include "mesh/mtl_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <strings.h>
#include <sys/stat.h>

#include "common/input_file.hpp"
#include "common/quoted.hpp"
#include "mesh/mesh_memory.hpp"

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
    const std::string base = IsNumber(w.Peek()) ? w.Next() : "0";
    const std::string gain = IsNumber(w.Peek()) ? w.Next() : "1";
    return std::strtod(base.c_str(), nullptr) != 0.0 || std::strtod(gain.c_str(), nullptr) != 1.0;
  }
  if (opt == "-imfchan") {
    w.Next();
    return true;
  }
  // -blendu, -blendv, -cc, -boost, -texres, -type, -colorspace and any other:
  // one value, no bearing on where a texel is read.
  w.Next();
  return false;
}

// The longest line kept whole: a texture statement is a file name and a
// few options, far shorter.
constexpr std::size_t kMaxMtlLine = std::size_t{1} << 16;

// An MTL file's lines, read a chunk at a time: a line longer than
// kMaxMtlLine keeps its first kMaxMtlLine bytes only, so no line (nor the
// file, whatever its size) is ever held whole.
struct MtlLines {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file;
  std::vector<char> chunk = std::vector<char>(std::size_t{1} << 16);
  std::size_t at = 0, have = 0;
  std::uint64_t line = 0;  // the number of the last line read, from 1

  explicit MtlLines(const std::string& path) : file(std::fopen(path.c_str(), "rb"), &std::fclose) {
    if (!file) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
  }

  // The next line into `out` (without its '\n'), `whole` false when it was
  // cut; false at the file's end.
  bool Next(std::string& out, bool& whole) {
    out.clear();
    whole = true;
    bool any = false;
    while (true) {
      if (at == have) {
        at = 0;
        have = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (have == 0 && std::ferror(file.get())) {
          throw std::runtime_error(std::string("cannot read: ") + std::strerror(errno));
        }
        if (have == 0) break;
      }
      any = true;
      const char* start = chunk.data() + at;
      const void* nl = std::memchr(start, '\n', have - at);
      const std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : have - at;
      const std::size_t keep = std::min(n, kMaxMtlLine - std::min(out.size(), kMaxMtlLine));
      out.append(start, keep);
      whole = whole && keep == n;
      at += n;
      if (nl) {
        ++at;
        break;
      }
    }
    if (any) ++line;
    return any;
  }
};

// The numbers after a colour statement (Kd, Ks, Ke): one stands for all
// three. Nothing for a statement of another form (spectral, xyz) or a value
// that is not a finite number.
std::optional<std::array<double, 3>> Colour(Words& w) {
  std::array<double, 3> c{};
  std::size_t n = 0;
  while (n < 3 && IsNumber(w.Peek())) c[n++] = std::strtod(w.Next().c_str(), nullptr);
  if (n == 0 || !w.Next().empty() || (n == 2)) return std::nullopt;
  if (n == 1) c[1] = c[2] = c[0];
  for (const double v : c) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return c;
}

std::optional<double> Number(Words& w) {
  const std::string word = w.Next();
  if (!IsNumber(word) || !w.Next().empty()) return std::nullopt;
  const double v = std::strtod(word.c_str(), nullptr);
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Takes a factor statement into `f` (the last of a statement counts);
// false for any other statement.
bool ReadFactor(const std::string& statement, Words& w, MaterialFactors& f) {
  const auto is = [&](const char* s) { return strcasecmp(statement.c_str(), s) == 0; };
  if (is("Kd")) {
    if (auto c = Colour(w)) f.baseColor = c;
  } else if (is("Ks")) {
    if (auto c = Colour(w)) f.specular = c;
  } else if (is("Ke")) {
    if (auto c = Colour(w)) f.emissive = c;
  } else if (is("Ns")) {
    if (auto v = Number(w)) f.shininess = v;
  } else if (is("d")) {
    if (auto v = Number(w)) f.opacity = v;
  } else if (is("Tr")) {
    if (auto v = Number(w)) f.opacity = 1.0 - *v;
  } else if (is("Pr")) {
    if (auto v = Number(w)) f.roughness = v;
  } else if (is("Pm")) {
    if (auto v = Number(w)) f.metallic = v;
  } else {
    return false;
  }
  return true;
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
  RequireRegularFile(path.c_str());
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) RequireReadFits(static_cast<std::uint64_t>(st.st_size), false);
  MtlLines in(path);
  const std::string folder = FolderOf(path);
  MeshMaterial* current = nullptr;
  std::string raw;
  bool whole = true;
  while (in.Next(raw, whole)) {
    const std::string line = Trimmed(raw);
    Words w{line};
    const std::string statement = w.Next();
    if (!whole && statement == "newmtl") {  // a name cut short names no material
      current = nullptr;
      continue;
    }
    if (statement == "newmtl") {
      const std::string name = w.Next();  // the first word, as "usemtl" names it
      current = nullptr;
      for (MeshMaterial& m : materials) {
        if (m.name == name) current = &m;
      }
      continue;
    }
    if (current != nullptr && whole && ReadFactor(statement, w, current->factors)) continue;
    if (current == nullptr || !IsTextureStatement(statement)) continue;
    bool asked = false;
    for (const std::string& kind : wanted) asked = asked || SameMtlStatement(statement, kind);
    if (!asked) continue;
    if (!whole) {
      throw std::runtime_error("line " + std::to_string(in.line) + " (" + Quoted(statement) + ") is longer than " +
                               std::to_string(kMaxMtlLine) + " bytes");
    }
    bool clamp = false;
    while (w.Peek().size() > 1 && w.Peek()[0] == '-' && !IsNumber(w.Peek())) {
      const std::string opt = w.Next();
      if (opt == "-clamp") {
        // Read as the texture's wrap mode: "on" holds both axes at the edge.
        clamp = strcasecmp(w.Next().c_str(), "on") == 0;
        continue;
      }
      if (SkipOption(opt, w)) warnings.push_back(Quoted(statement) + " option " + Quoted(opt) + " ignored");
    }
    w.SkipBlanks();
    std::string file = line.substr(w.at);
    for (char& c : file) c = c == '\\' ? '/' : c;
    if (file.empty()) continue;
    std::string resolved = Resolve(file, folder);
    if (file[0] == '/' && !FileExists(resolved)) {
      const std::string beside = meshFolder + file.substr(file.rfind('/') + 1);
      if (FileExists(beside)) resolved = beside;
    }
    MaterialTexture texture;
    texture.kind = statement;
    texture.path = resolved;
    texture.wrap = clamp ? ClampBoth() : RepeatBoth();
    current->textures.push_back(std::move(texture));
  }
}

}  // namespace texshift
