// OBJ text readied and cut into pieces that are parsed side by side; the
// join of the parsed pieces into the records of one parse is in obj_join.cpp.
//
// Each piece starts at a line start and is parsed on its own without
// triangulation, while a scan of its lines (the same pass that readies it)
// notes its counts, its "g"/"o" lines, its first and last "s" lines that set
// the smoothing group and its face lines that may hold a negative number (a
// minus sign, or ten digits that atoi may narrow to a negative int). A text
// whose pieces cannot be joined exactly is parsed whole instead.
#include "mesh/obj_pieces.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <utility>
#include <vector>

#include "common/quoted.hpp"
#include "mesh/obj_join.hpp"

namespace texshift {
namespace {

// Faces with more corners than this are refused: the OBJ library triangulates
// a polygon by ear clipping, whose time grows with the square of the corner
// count (or faster), so one long "f" line could stall the run for hours.
constexpr std::size_t kMaxFaceCorners = 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Whether the n characters at p hold a run of ten or more digits. Ten
// consecutive positions include one of 9, 19, 29, ..., so only those are
// looked at and the runs through them measured.
bool HasTenDigits(const char* p, std::size_t n) {
  for (std::size_t k = 9; k < n; k += 10) {
    if (!IsDigit(p[k])) continue;
    std::size_t a = k, b = k + 1;
    while (a > 0 && IsDigit(p[a - 1])) --a;
    while (b < n && IsDigit(p[b])) ++b;
    if (b - a >= 10) return true;
  }
  return false;
}

// The first number of the face line's corners p[0, n) that the library's
// atoi cannot hold (beyond a 32-bit int: 4294967297 would read as 1, and
// 2147483648 as a negative, relative index), as "vertex index 4294967297";
// empty when there is none. Each corner is v, v/t, v//n or v/t/n.
std::string OversizedIndex(const char* p, std::size_t n) {
  static const char* const kRoles[3] = {"vertex", "texture coordinate", "normal"};
  int role = 0;
  for (std::size_t k = 0; k < n;) {
    const char c = p[k];
    if (IsBlank(c)) {
      role = 0;
      ++k;
      continue;
    }
    if (c == '/') {
      role = std::min(role + 1, 2);
      ++k;
      continue;
    }
    const std::size_t start = k;
    if (c == '-' || c == '+') ++k;
    std::uint64_t value = 0;
    for (; k < n && IsDigit(p[k]); ++k) {
      value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(p[k] - '0'), std::uint64_t{1} << 40);
    }
    if (value > static_cast<std::uint64_t>(INT32_MAX)) {
      return std::string(kRoles[role]) + " index " + std::string(p + start, k - start);
    }
    while (k < n && !IsBlank(p[k]) && p[k] != '/') ++k;
  }
  return {};
}

// Notes in `scan` the line starting at text[i] that is neither a face nor a
// blanked line: its first non-blank character is at t, and the library sees
// it up to `seen` (its end or a NUL).
void NoteLine(const char* text, std::size_t i, std::size_t t, std::size_t seen, PieceScan& scan) {
  const char c0 = t < seen ? text[t] : '\0';
  const char c1 = t + 1 < seen ? text[t + 1] : '\0';
  const char c2 = t + 2 < seen ? text[t + 2] : '\0';
  if (c0 == 'v' && IsBlank(c1)) {
    ++scan.vLines;
  } else if (c0 == 'v' && c1 == 't' && IsBlank(c2)) {
    ++scan.vtLines;
  } else if ((c0 == 'l' || c0 == 'p' || c0 == 't') && IsBlank(c1)) {
    scan.unsupported = true;
  } else if ((c0 == 'g' || c0 == 'o') && IsBlank(c1)) {
    scan.groups.push_back({scan.faceLines, scan.vLines, c0, i});
  } else if (c0 == 's' && IsBlank(c1)) {
    // The library leaves the smoothing group as it was when nothing but
    // blanks follows the "s" (up to the line end or a NUL); only the other
    // "s" lines set it.
    std::size_t k = t + 2;
    while (k < seen && IsBlank(text[k])) ++k;
    if (k < seen) {
      if (scan.facesBeforeS == kNone) scan.facesBeforeS = scan.faceLines;
      scan.lastS = i;
    }
  }
}

// Readies the lines of text[begin, end) (begin a line start) as
// PrepareObjText describes and, when `scan` is given, notes them there.
// Returns false at a face line of too many corners or with a number out of
// range, with its line number (counted from begin, from 1) and what is wrong
// in `fault`; lines after it are left.
bool ScanLines(std::string& text, std::size_t begin, std::size_t end, PieceScan* scan,
               std::size_t& badLine, std::string& fault) {
  const std::size_t n = text.size();
  std::size_t lineNumber = 0;
  std::size_t i = begin;
  const char* const data = text.data();
  // Where the next "\n" and "\r" are, found with memchr (a wide search) and
  // kept until passed.
  const char* nextLf = nullptr;
  const char* nextCr = nullptr;
  const auto find = [&](const char*& next, char c, std::size_t from) {
    if (next == nullptr || next < data + from) {
      next = static_cast<const char*>(std::memchr(data + from, c, end - from));
      if (next == nullptr) next = data + end;
    }
    return static_cast<std::size_t>(next - data);
  };
  while (i < end) {
    ++lineNumber;
    const std::size_t e = std::min(find(nextLf, '\n', i), find(nextCr, '\r', i));
    // The part of the line before any NUL.
    const void* nul = std::memchr(data + i, '\0', e - i);
    const std::size_t seen = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : e;
    std::size_t t = i;
    while (t < seen && IsBlank(text[t])) ++t;
    const char c0 = t < seen ? text[t] : '\0';
    const char c1 = t + 1 < seen ? text[t + 1] : '\0';
    const char c2 = t + 2 < seen ? text[t + 2] : '\0';
    if (c0 == 'v' && (c1 == 'w' || c1 == 'n') && IsBlank(c2)) {
      // Skin weights (an extension of the library) and normals are never
      // used by the transfer. Skin-weight joint numbers are converted from
      // float to int without a range check, undefined for values such as
      // 1e30; normals are only parsing time. Corners keep their normal
      // indices, resolved against no normals.
      std::fill(text.begin() + static_cast<std::ptrdiff_t>(t),
                text.begin() + static_cast<std::ptrdiff_t>(e), ' ');
    } else if (c0 == 'f' && IsBlank(c1)) {
      // A corner takes at least two characters (a blank and a digit), so
      // only a long line can hold too many.
      std::size_t corners = 0;
      if (seen - t > 2 * kMaxFaceCorners + 2) {
        for (std::size_t k = t + 2; k < seen; ++k) {
          if (!IsBlank(text[k]) && IsBlank(text[k - 1])) ++corners;
        }
      }
      if (corners > kMaxFaceCorners) {
        badLine = lineNumber;
        fault = "a face of " + std::to_string(corners) + " corners, more than the " +
                std::to_string(kMaxFaceCorners) + " this tool triangulates";
        return false;
      }
      const bool tenDigits = HasTenDigits(data + t + 2, seen - (t + 2));
      if (tenDigits) {
        const std::string oversized = OversizedIndex(data + t + 2, seen - (t + 2));
        if (!oversized.empty()) {
          badLine = lineNumber;
          fault = Quoted(oversized) + " is out of range";
          return false;
        }
      }
      if (scan) {
        if (tenDigits || std::memchr(data + t + 2, '-', seen - (t + 2)) != nullptr) {
          scan->relative.push_back({scan->faceLines, i});
        }
        ++scan->faceLines;
      }
    } else if (scan) {
      NoteLine(data, i, t, seen, *scan);
    }
    i = e + (e + 1 < n && text[e] == '\r' && text[e + 1] == '\n' ? 2 : 1);
  }
  return true;
}

// A read-only stream over text held in memory.
struct TextStreamBuf : std::streambuf {
  TextStreamBuf(char* begin, char* end) { setg(begin, begin, end); }
};

// The library's error text, which may span lines, as one line; `fallback`
// when it is empty.
std::string ReasonFrom(const std::string& text, const char* fallback) {
  std::string reason;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) reason += (reason.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  return reason.empty() ? fallback : Quoted(reason, 2 * kMostQuoted);
}

// The whole readied text in one parse, as ParseObj has always done it.
void ParseWhole(std::string& text, Mesh& mesh) {
  PrepareObjText(text);
  TextStreamBuf buffer(text.data(), text.data() + text.size());
  std::istream in(&buffer);
  // Parsed from a stream with no material reader: materials are never used,
  // and a "mtllib" line must not make the library open arbitrary other files.
  const bool ok = tinyobj::LoadObj(&mesh.attrib, &mesh.shapes, &mesh.objMaterials, &mesh.warn,
                                   &mesh.err, &in, nullptr, true, true);
  // The library signals a file it stopped parsing only through its result and
  // its error text; whatever it kept by then is incomplete.
  if (!ok) throw std::runtime_error(ReasonFrom(mesh.err, "cannot parse the OBJ file"));
  // A polygon of more than three corners with a vertex index outside the
  // file's vertices is dropped by the library's triangulation with only a
  // warning; the mesh would silently lose that face.
  if (mesh.warn.find("Face with invalid vertex index") != std::string::npos) {
    throw std::runtime_error("a polygon has a vertex index outside the file's " +
                             std::to_string(mesh.attrib.vertices.size() / 3) + " vertices");
  }
}

// Scans and parses one piece (see Piece).
void ParsePiece(std::string& text, Piece& piece) {
  std::size_t badLine = 0;
  std::string fault;
  if (!ScanLines(text, piece.begin, piece.end, &piece.scan, badLine, fault)) return;
  TextStreamBuf buffer(text.data() + piece.begin, text.data() + piece.end);
  std::istream in(&buffer);
  std::vector<tinyobj::material_t> materials;
  piece.usable = tinyobj::LoadObj(&piece.attrib, &piece.shapes, &materials, &piece.warn,
                                  &piece.err, &in, nullptr, false, true) &&
                 !piece.scan.unsupported;
}

// The smallest line start at or after p (a line starts after "\n", after
// "\r\n", or after a "\r" not followed by "\n"); text.size() if none.
std::size_t LineStartFrom(const std::string& text, std::size_t p) {
  if (p == 0) return 0;
  for (; p < text.size(); ++p) {
    const char c = text[p - 1];
    if (c == '\n' || (c == '\r' && text[p] != '\n')) return p;
  }
  return text.size();
}

}  // namespace

void PrepareObjText(std::string& text) {
  std::size_t badLine = 0;
  std::string fault;
  if (!ScanLines(text, 0, text.size(), nullptr, badLine, fault)) {
    throw std::runtime_error("line " + std::to_string(badLine) + ": " + fault);
  }
}

void ParseObjTexts(ObjText* texts, std::size_t count) {
  // Every text cut into pieces; one task per piece, the texts' pieces side by
  // side. A text of one piece is parsed whole in its task.
  std::vector<std::vector<Piece>> pieces(count);
  std::vector<std::pair<std::size_t, std::size_t>> tasks;
  for (std::size_t i = 0; i < count; ++i) {
    ObjText& t = texts[i];
    t.joined = false;
    if (t.failure) continue;
    std::size_t begin = 0;
    const std::size_t wanted = std::max<std::size_t>(1, std::min(t.pieces, t.text.size()));
    for (std::size_t k = 1; k <= wanted; ++k) {
      const std::size_t end =
          k == wanted ? t.text.size() : LineStartFrom(t.text, t.text.size() / wanted * k);
      if (end <= begin) continue;
      pieces[i].emplace_back();
      pieces[i].back().begin = begin;
      pieces[i].back().end = end;
      begin = end;
    }
    if (pieces[i].size() <= 1) pieces[i].clear();
    const std::size_t n = std::max<std::size_t>(1, pieces[i].size());
    for (std::size_t k = 0; k < n; ++k) tasks.emplace_back(i, k);
  }

  const std::int64_t taskCount = static_cast<std::int64_t>(tasks.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t k = 0; k < taskCount; ++k) {
    ObjText& t = texts[tasks[k].first];
    try {
      if (pieces[tasks[k].first].empty()) {
        ParseWhole(t.text, *t.mesh);
      } else {
        ParsePiece(t.text, pieces[tasks[k].first][tasks[k].second]);
      }
    } catch (...) {
      // Only the whole parse reports failures; a piece that fails is left
      // unusable and its text parsed whole below.
      if (pieces[tasks[k].first].empty()) t.failure = std::current_exception();
    }
  }

  const std::int64_t textCount = static_cast<std::int64_t>(count);
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t i = 0; i < textCount; ++i) {
    ObjText& t = texts[i];
    if (t.failure || pieces[i].empty()) continue;
    try {
      t.joined = JoinPieces(t.text, pieces[i], *t.mesh);
      std::vector<Piece>().swap(pieces[i]);
      if (!t.joined) ParseWhole(t.text, *t.mesh);
    } catch (...) {
      t.failure = std::current_exception();
    }
  }
}

}  // namespace texshift
