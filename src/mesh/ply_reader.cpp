/*
 * Parses PLY headers and reads PLY bodies, ASCII or binary, into a mesh's flat triangle arrays.
 * ReadPlyHeader gathers the header text in chunks and hands it to ParsePlyHeader; the resulting
 * PlyHeader then steers CheckPlyCounts and ReadPly, to be called in that order. ReadPly pulls
 * values one at a time, as doubles, through a BodyReader over a FileChunks. The body has no
 * markers between properties, so each declared value must be consumed in header order, wanted or
 * not. Format errors leave through Fail as std::runtime_error, possibly with the mesh partly
 * filled.
 */
#include "mesh/ply_reader.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "common/quoted.hpp"
#include "mesh/mesh_memory.hpp"

namespace texshift {
namespace {

// Bounds a face's index list; other lists may be twice as long, which leaves room for a u, v pair
// per corner.
constexpr std::uint32_t kMaxPolygonCorners = 1024;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// The integer types stop at 4 bytes, so a double holds their values exactly, and the widest type,
// double, just fills NextBinary's 8-byte buffer.
PlyType TypeNamed(const std::string& name) {
  if (name == "char" || name == "int8") return {1, false, true};
  if (name == "uchar" || name == "uint8") return {1, false, false};
  if (name == "short" || name == "int16") return {2, false, true};
  if (name == "ushort" || name == "uint16") return {2, false, false};
  if (name == "int" || name == "int32") return {4, false, true};
  if (name == "uint" || name == "uint32") return {4, false, false};
  if (name == "float" || name == "float32") return {4, true, true};
  if (name == "double" || name == "float64") return {8, true, true};
  Fail("PLY header: unknown property type \"" + Quoted(name) + "\"");
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The returned handle closes the file when it goes out of scope, also when a later Fail throws.
File OpenFile(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) Fail(std::string("cannot open: ") + std::strerror(errno));
  return f;
}

// A file read forward a chunk at a time, so that only what is parsed is
// ever read and no more than a chunk is held.
struct FileChunks {
  // Borrowed: the caller's File must outlive this struct.
  std::FILE* f;
  std::uint64_t offset;  // of chunk[0] in the file
  std::vector<char> chunk;
  // The unread bytes are chunk[at .. have), with at ≤ have. Both start at 0, so the first More()
  // does the first read.
  std::size_t at = 0, have = 0;

  // Whether a byte is left, reading the next chunk when this one is used up.
  bool More() {
    if (at < have) return true;
    // Moves the offset past the old chunk before its size is overwritten, so that Position() stays
    // right: after a full first chunk of 4096 bytes read from offset 0, it becomes 4096.
    offset += have;
    at = 0;
    have = std::fread(chunk.data(), 1, chunk.size(), f);
    // A short read is no error and just makes a smaller chunk; a read of nothing is either the
    // file's end or a failure, and ferror tells them apart.
    if (have == 0 && std::ferror(f)) Fail(std::string("cannot read: ") + std::strerror(errno));
    return have > 0;
  }
  std::uint64_t Position() const { return offset + at; }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads one value after another from the body, ASCII or binary.
struct BodyReader {
  const PlyHeader& header;
  FileChunks& in;

  // In an ASCII body the declared type is not consulted, so text such as 1.5 is accepted for an
  // int property and comes back as 1.5.
  double Next(const PlyType& type) {
    return header.ascii ? NextText() : NextBinary(type);
  }

  double NextText() {
    while (in.More() && IsSpace(in.chunk[in.at])) ++in.at;
    if (!in.More()) Fail("PLY body ends early");
    // Taken before the word is consumed, so that the messages point at its first byte.
    const std::uint64_t start = in.Position();
    // A number is short: a longer word is no number.
    char word[64];
    std::size_t n = 0;
    while (in.More() && !IsSpace(in.chunk[in.at])) {
      if (n == sizeof word) Fail("PLY body: not a number at byte " + std::to_string(start));
      word[n++] = in.chunk[in.at++];
    }
    double value = 0.0;
    const auto r = std::from_chars(word, word + n, value);
    // The whole word must be the number: 12abc parses as 12 but stops short of the word's end and
    // is refused.
    if (r.ec != std::errc() || r.ptr != word + n) Fail("PLY body: not a number at byte " + std::to_string(start));
    return value;
  }

  double NextBinary(const PlyType& type) {
    unsigned char b[8];
    if (in.have - in.at >= type.bytes) {  // the common case: all in this chunk
      std::memcpy(b, in.chunk.data() + in.at, type.bytes);
      in.at += type.bytes;
    } else {
      // The value straddles two chunks or the body ends inside it, so it is gathered byte by byte,
      // with More() loading the next chunk on the way.
      for (std::uint32_t k = 0; k < type.bytes; ++k) {
        if (!in.More()) Fail("PLY body ends early");
        b[k] = static_cast<unsigned char>(in.chunk[in.at++]);
      }
    }
    // Reverses the bytes into little-endian order: for 4 bytes, 0 swaps with 3 and 1 with 2. A
    // one-byte type swaps nothing.
    if (header.bigEndian) {
      for (std::uint32_t k = 0; k < type.bytes / 2; ++k) std::swap(b[k], b[type.bytes - 1 - k]);
    }
    if (type.isFloat && type.bytes == 4) {
      float f;
      std::memcpy(&f, b, 4);
      return f;
    }
    if (type.isFloat) {
      double d;
      std::memcpy(&d, b, 8);
      return d;
    }
    // Zeroed first because the copy fills just the low bytes of a narrower type.
    std::uint64_t u = 0;
    std::memcpy(&u, b, type.bytes);  // little-endian host
    // Undoes two's complement when the top bit is set: the 2-byte value 0xFFFE is 65534, less
    // 65536 gives -2. The size test comes first to keep the shift below 64 bits.
    if (type.isSigned && type.bytes < 8 && (u >> (8 * type.bytes - 1)) != 0) {
      return static_cast<double>(static_cast<std::int64_t>(u) - (std::int64_t{1} << (8 * type.bytes)));
    }
    return static_cast<double>(u);
  }
};

// A list's length, checked to be a whole number in [0, limit].
std::uint32_t ListLength(BodyReader& r, const PlyProperty& p, std::uint32_t limit) {
  const double n = r.Next(p.type);
  // The range test is written so that NaN fails it, and it runs before the cast, which is
  // undefined for a double out of range. The second test refuses fractions such as 2.5.
  if (!(n >= 0.0 && n <= limit) || n != static_cast<double>(static_cast<std::uint32_t>(n))) {
    Fail("PLY body: list \"" + Quoted(p.name) + "\" of length " + std::to_string(n));
  }
  return static_cast<std::uint32_t>(n);
}

// Values beyond the 32-bit range, and NaN, become -2, a negative number that is no vertex index,
// instead of an undefined cast. A fraction is cut off.
std::int32_t IndexValue(double v) {
  if (!(v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())) return -2;
  return static_cast<std::int32_t>(v);
}

}  // namespace

PlyHeader ReadPlyHeader(const std::string& path, std::uint64_t fileBytes) {
  const File f = OpenFile(path);
  // Small reads: a header is mostly a few hundred bytes.
  FileChunks in{f.get(), 0, std::vector<char>(std::size_t{1} << 12)};
  std::string text;
  // lineStart is where the first line not yet examined begins; it survives from chunk to chunk, so
  // a line split between two chunks is looked at once it is complete.
  std::size_t lineStart = 0, nextRoomCheck = std::size_t{1} << 20;
  // Line by line as the chunks come, so that a file that is no PLY (or all
  // zeros) is refused at its first bad line, not after reading it whole.
  while (in.More()) {
    const std::size_t before = text.size();
    text.append(in.chunk.data(), in.have);
    // Marks the whole chunk as used, so that the next More() reads on.
    in.at = in.have;
    if (text.size() > fileBytes) Fail("PLY header: the file grows while it is read");
    // The first read may bring fewer than 3 bytes, so just the bytes present are compared.
    const std::size_t lead = std::min<std::size_t>(3, text.size());
    if (text.compare(0, lead, "ply", lead) != 0) Fail("not a PLY file (no ply ... end_header)");
    for (std::size_t nl; (nl = text.find('\n', lineStart)) != std::string::npos; lineStart = nl + 1) {
      std::istringstream words(text.substr(lineStart, nl - lineStart));
      std::string word;
      words >> word;
      // Returns before the NUL checks below, because the same chunk may already hold the start of
      // a binary body, where zero bytes are normal.
      if (word == "end_header") return ParsePlyHeader(text);
      if (std::memchr(text.data() + lineStart, 0, nl - lineStart) != nullptr) {
        Fail("not a PLY file (a NUL byte in its header)");
      }
      static const char* const kKnown[] = {"", "ply", "format", "element", "property", "comment", "obj_info"};
      if (std::find(std::begin(kKnown), std::end(kKnown), word) == std::end(kKnown)) {
        Fail(lineStart == 0 ? "not a PLY file (no ply ... end_header)" : "PLY header: unknown line \"" + Quoted(word) + "\"");
      }
    }
    // The line not yet ended: a NUL byte in it ends the search too.
    const std::size_t from = std::max(before, lineStart);
    if (std::memchr(text.data() + from, 0, text.size() - from) != nullptr) {
      Fail("not a PLY file (a NUL byte in its header)");
    }
    // Runs at 1 MiB, 2 MiB, 4 MiB and so on, so a long header is checked few times. Twice the size
    // is asked for because parsing copies the text.
    if (text.size() >= nextRoomCheck) {
      RequireReadFits(2 * text.size(), true);
      nextRoomCheck *= 2;
    }
  }
  // The file ended without a complete end_header line, so this call throws with the fitting
  // reason.
  return ParsePlyHeader(text);
}

PlyHeader ParsePlyHeader(const std::string& text) {
  // end_header must start a line: found inside another line, the scene
  // library would not see it and read on without end.
  const std::size_t mark = text.find("\nend_header");
  if (text.compare(0, 3, "ply") != 0 || mark == std::string::npos) Fail("not a PLY file (no ply ... end_header)");
  const std::size_t end = mark + 1;
  // Skips the 10 characters of end_header, then an optional carriage return. The line feed must
  // follow directly, since the body starts at the very next byte.
  std::size_t body = end + 10;
  if (body < text.size() && text[body] == '\r') ++body;
  if (body >= text.size() || text[body] != '\n') Fail("PLY header: end_header is not followed by a line end");
  PlyHeader h;
  h.bodyOffset = body + 1;
  // Leaves out the end_header line, which the loop would otherwise refuse as unknown.
  std::istringstream lines(text.substr(0, end));
  std::string line;
  bool format = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word == "ply" || word == "comment" || word == "obj_info") continue;
    if (word == "format") {
      std::string kind;
      words >> kind;
      if (kind != "ascii" && kind != "binary_little_endian" && kind != "binary_big_endian") {
        Fail("PLY header: unknown format \"" + Quoted(kind) + "\"");
      }
      h.ascii = kind == "ascii";
      h.bigEndian = kind == "binary_big_endian";
      format = true;
    } else if (word == "element") {
      PlyElement e;
      std::string count;
      words >> e.name >> count;
      const auto r = std::from_chars(count.data(), count.data() + count.size(), e.count);
      // Refuses a count with trailing characters, a minus sign or a value beyond 64 bits.
      if (count.empty() || r.ec != std::errc() || r.ptr != count.data() + count.size()) {
        Fail("PLY header: element \"" + Quoted(e.name) + "\" has no count");
      }
      h.elements.push_back(e);
    } else if (word == "property") {
      // A property belongs to the element line last seen, so there must be one.
      if (h.elements.empty()) Fail("PLY header: a property before any element");
      PlyProperty p;
      std::string type;
      words >> type;
      p.list = type == "list";
      if (p.list) {
        std::string entry;
        // Overwrites the word "list" with the length's type, so that the TypeNamed call below
        // serves scalars and lists alike.
        words >> type >> entry;
        p.entry = TypeNamed(entry);
      }
      p.type = TypeNamed(type);
      if (p.list && p.type.isFloat) Fail("PLY header: a list whose length is a float");
      words >> p.name;
      h.elements.back().properties.push_back(p);
    } else {
      Fail("PLY header: unknown line \"" + Quoted(word) + "\"");
    }
  }
  if (!format) Fail("PLY header: no format line");
  return h;
}

void CheckPlyCounts(const PlyHeader& header, std::uint64_t fileBytes) {
  // An ASCII body's last value may end the file without a line end.
  const std::uint64_t room = (fileBytes > header.bodyOffset ? fileBytes - header.bodyOffset : 0) + (header.ascii ? 1 : 0);
  std::uint64_t need = 0;
  for (const PlyElement& e : header.elements) {
    // An element without properties still takes a byte (a line end), so
    // that no count goes unchecked.
    std::uint64_t least = 0;
    // p.type is the length's type for a list, so a list counts as if it were empty.
    for (const PlyProperty& p : e.properties) least += header.ascii ? 2 : p.type.bytes;
    least = std::max<std::uint64_t>(least, 1);
    // Each element's share, compared by division so nothing overflows.
    if (e.count > (room - std::min(need, room)) / least) {
      Fail("PLY header claims " + std::to_string(e.count) + " \"" + Quoted(e.name) + "\" elements, more than the file's " +
           std::to_string(fileBytes) + " bytes can hold");
    }
    // Cannot overflow: the test above keeps the product within the room that was left.
    need += e.count * least;
  }
}

bool HasFaceTexcoords(const PlyHeader& header) {
  for (const PlyElement& e : header.elements) {
    if (e.name != "face") continue;
    for (const PlyProperty& p : e.properties) {
      if (p.list && p.name == "texcoord") return true;
    }
  }
  return false;
}

void ReadPly(const std::string& path, const PlyHeader& header, Mesh& mesh) {
  std::uint64_t vertices = 0, faces = 0;
  for (const PlyElement& e : header.elements) {
    if (e.name == "vertex") vertices += e.count;
    if (e.name == "face") faces += e.count;
  }
  RequireMeshFits(vertices, faces, 0, ReadingRoomOf(mesh.readRoom));
  const File f = OpenFile(path);
  if (::fseeko(f.get(), static_cast<off_t>(header.bodyOffset), SEEK_SET) != 0) Fail("cannot read: seek failed");
  // Starts the offset at the body, matching the seek, so that error positions count from the start
  // of the file.
  FileChunks chunks{f.get(), header.bodyOffset, std::vector<char>(std::size_t{1} << 16)};
  BodyReader r{header, chunks};
  std::vector<double> corners;  // one polygon's texture coordinates
  std::vector<std::int32_t> polygon;
  std::vector<double> vertexUv;  // per-vertex u, v when the vertices have them
  for (const PlyElement& e : header.elements) {
    const bool vertex = e.name == "vertex", face = e.name == "face";
    for (std::uint64_t i = 0; i < e.count; ++i) {
      // Reset for each element, so a coordinate the header does not declare stays 0.
      double xyz[3] = {0, 0, 0}, n[3] = {0, 0, 0}, uv[2] = {0, 0};
      bool hasNormal = false, hasUv = false;
      polygon.clear();
      corners.clear();
      for (const PlyProperty& p : e.properties) {
        if (!p.list) {
          const double v = r.Next(p.type);
          const std::string& k = p.name;
          // The letter gives the slot: x is 0, y is 1 and z is 2.
          if (k == "x" || k == "y" || k == "z") xyz[k[0] - 'x'] = v;
          if (k == "nx" || k == "ny" || k == "nz") n[k[1] - 'x'] = v, hasNormal = true;
          if (k == "s" || k == "u" || k == "texture_u") uv[0] = v, hasUv = true;
          if (k == "t" || k == "v" || k == "texture_v") uv[1] = v, hasUv = true;
          continue;
        }
        const bool indices = face && (p.name == "vertex_indices" || p.name == "vertex_index");
        const bool uv = face && p.name == "texcoord";
        const std::uint32_t length = ListLength(r, p, indices ? kMaxPolygonCorners : 2 * kMaxPolygonCorners);
        // Entries of unwanted lists are read too; skipping them would misplace the values that
        // follow.
        for (std::uint32_t k = 0; k < length; ++k) {
          const double v = r.Next(p.entry);
          if (indices) polygon.push_back(IndexValue(v));
          if (uv) corners.push_back(v);
        }
      }
      if (vertex) {
        // Keeps 3 × nV within 32 bits: at most 715827882 vertices, which makes 2147483646
        // coordinates.
        if (mesh.nV >= std::numeric_limits<std::int32_t>::max() / 3) Fail("too many vertices for 32-bit indices");
        mesh.flatV.insert(mesh.flatV.end(), xyz, xyz + 3);
        ++mesh.nV;
        if (hasNormal) mesh.flatN.insert(mesh.flatN.end(), n, n + 3), ++mesh.nN;
        if (hasUv) vertexUv.insert(vertexUv.end(), uv, uv + 2);
      }
      // A face with an empty index list, or with none, adds nothing.
      if (!face || polygon.empty()) continue;
      if (polygon.size() < 3) Fail("PLY face " + std::to_string(i) + " has fewer than 3 corners");
      const bool textured = corners.size() == 2 * polygon.size();
      // The face's first texture coordinate; its corner j uses tBase + j.
      const std::int32_t tBase = mesh.nTC;
      if (textured) {
        if (mesh.nTC > std::numeric_limits<std::int32_t>::max() / 2 - static_cast<std::int32_t>(polygon.size())) {
          Fail("too many texture coordinates for 32-bit indices");
        }
        mesh.flatTC.insert(mesh.flatTC.end(), corners.begin(), corners.end());
        mesh.nTC += static_cast<std::int32_t>(polygon.size());
      }
      // A polygon of n corners gives n - 2 triangles around corner 0: four corners give (0, 1, 2)
      // and (0, 2, 3).
      for (std::size_t k = 1; k + 1 < polygon.size(); ++k) {
        if (mesh.nF >= std::numeric_limits<std::int32_t>::max() / 3) Fail("too many faces for 32-bit indices");
        const std::size_t c[3] = {0, k, k + 1};
        for (std::size_t j : c) {
          mesh.flatF.push_back(polygon[j]);
          mesh.flatFTC.push_back(textured ? tBase + static_cast<std::int32_t>(j) : -1);
        }
        ++mesh.nF;
      }
    }
  }
  // Texture coordinates per vertex (when no face has its own): a corner's
  // index is its vertex index.
  if (!HasFaceTexcoords(header) && mesh.nV > 0 && vertexUv.size() == 2 * static_cast<std::size_t>(mesh.nV)) {
    // The size test above makes sure that each vertex brought a pair; otherwise sharing the vertex
    // indices would pick the wrong ones.
    mesh.flatTC = std::move(vertexUv);
    mesh.nTC = mesh.nV;
    mesh.flatFTC = mesh.flatF;
  }
  // Normals are per vertex: a corner's normal index is its vertex index.
  if (mesh.nN == mesh.nV && mesh.nN > 0) mesh.flatFN = mesh.flatF;
  else mesh.flatN.clear(), mesh.nN = 0;
}

}  // namespace texshift
