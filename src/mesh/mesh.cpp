#include "mesh/mesh.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <limits>
#include <streambuf>
#include <stdexcept>

#include <sys/stat.h>

#include "common/input_file.hpp"
#include "common/log.hpp"

namespace texshift {
namespace {

constexpr std::size_t kMaxCount = std::numeric_limits<std::int32_t>::max();

// Counts of elements must fit the signed 32-bit counts and the flat arrays'
// 32-bit indices (3 entries per face, 3 coordinates per vertex).
std::int32_t CheckedCount(std::size_t count, std::size_t perElement, const char* what) {
  if (count > kMaxCount / perElement) {
    throw std::runtime_error(std::string("too many ") + what + " for 32-bit indices");
  }
  return static_cast<std::int32_t>(count);
}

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
  return reason.empty() ? fallback : reason;
}

// The whole contents of `filename`. Throws std::runtime_error with the
// system's reason when the file cannot be opened or read.
std::string ReadWholeFile(const char* filename) {
  std::FILE* f = std::fopen(filename, "rb");
  if (!f) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
  std::string text;
  struct stat st {};
  if (::fstat(::fileno(f), &st) == 0 && st.st_size > 0) {
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char chunk[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
  const bool failed = std::ferror(f) != 0;
  const int readErr = errno;
  std::fclose(f);
  if (failed) throw std::runtime_error(std::string("cannot read: ") + std::strerror(readErr));
  return text;
}

// Faces with more corners than this are refused: the OBJ library triangulates
// a polygon by ear clipping, whose time grows with the square of the corner
// count (or faster), so one long "f" line could stall the run for hours.
constexpr std::size_t kMaxFaceCorners = 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Readies OBJ text for the library, line by line, the lines split as the
// library splits them (at "\n", "\r\n" or a lone "\r"; a NUL ends what it
// sees of a line):
// - skin-weight lines ("vw ...", an extension of the library that the
//   transfer never uses) are blanked out with spaces, which the library
//   skips: it converts their joint numbers from float to int without a range
//   check, which is undefined for values such as 1e30;
// - a face line with more than kMaxFaceCorners corners (blank-separated
//   items) is refused with std::runtime_error naming its line.
void PrepareObjText(std::string& text) {
  const std::size_t n = text.size();
  std::size_t lineNumber = 0;
  std::size_t i = 0;
  while (i < n) {
    ++lineNumber;
    std::size_t end = i;
    while (end < n && text[end] != '\n' && text[end] != '\r') ++end;
    std::size_t seen = i;  // the part of the line before any NUL
    while (seen < end && text[seen] != '\0') ++seen;
    std::size_t t = i;
    while (t < seen && IsBlank(text[t])) ++t;
    if (t + 2 < seen && text[t] == 'v' && text[t + 1] == 'w' && IsBlank(text[t + 2])) {
      std::fill(text.begin() + static_cast<std::ptrdiff_t>(t),
                text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    } else if (t + 1 < seen && text[t] == 'f' && IsBlank(text[t + 1])) {
      std::size_t corners = 0;
      for (std::size_t k = t + 2; k < seen; ++k) {
        if (!IsBlank(text[k]) && IsBlank(text[k - 1])) ++corners;
      }
      if (corners > kMaxFaceCorners) {
        throw std::runtime_error("line " + std::to_string(lineNumber) + ": a face of " +
                                 std::to_string(corners) + " corners, more than the " +
                                 std::to_string(kMaxFaceCorners) + " this tool triangulates");
      }
    }
    i = end + (end + 1 < n && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
}

// A read-only stream over text held in memory.
struct TextStreamBuf : std::streambuf {
  explicit TextStreamBuf(std::string& text) { setg(text.data(), text.data(), text.data() + text.size()); }
};

}  // namespace

void Mesh::LoadObj(const char* filename) {
  LogLine("LoadObj ", filename);
  ParseObj(filename);
  TakeParsedObj(filename);
}

void Mesh::ParseObj(const char* filename) {
  CheckInputFile(filename);
  std::string text = ReadWholeFile(filename);
  PrepareObjText(text);
  TextStreamBuf buffer(text);
  std::istream in(&buffer);
  // Parsed from a stream with no material reader: materials are never used,
  // and a "mtllib" line must not make the library open arbitrary other files.
  const bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, nullptr,
                                   true, true);
  // The library signals a file it stopped parsing only through its result and
  // its error text; whatever it kept by then is incomplete.
  if (!ok) throw std::runtime_error(ReasonFrom(err, "cannot parse the OBJ file"));
  // A polygon of more than three corners with a vertex index outside the
  // file's vertices is dropped by the library's triangulation with only a
  // warning; the mesh would silently lose that face.
  if (warn.find("Face with invalid vertex index") != std::string::npos) {
    throw std::runtime_error("a polygon has a vertex index outside the file's " +
                             std::to_string(attrib.vertices.size() / 3) + " vertices");
  }
}

void Mesh::TakeParsedObj(const char* filename) {

  nV = CheckedCount(attrib.vertices.size() / 3, 3, "vertices");
  flatV.resize(3 * static_cast<std::size_t>(nV));
  for (std::size_t i = 0; i < flatV.size(); ++i) flatV[i] = attrib.vertices[i];

  LogLine("Load Vertex ", filename);

  nTC = CheckedCount(attrib.texcoords.size() / 2, 2, "texture coordinates");
  flatTC.resize(2 * static_cast<std::size_t>(nTC));
  for (std::size_t i = 0; i < flatTC.size(); ++i) flatTC[i] = attrib.texcoords[i];

  if (shapes.empty()) throw std::runtime_error("no faces: the file holds no shape");
  const tinyobj::mesh_t& first = shapes[0].mesh;
  nF = CheckedCount(first.num_face_vertices.size(), 3, "faces");
  if (first.indices.size() != 3 * static_cast<std::size_t>(nF)) {
    throw std::runtime_error("face list of the first shape is not made of triangles");
  }
  flatF.resize(3 * static_cast<std::size_t>(nF));
  flatFTC.resize(3 * static_cast<std::size_t>(nF));
  for (std::size_t i = 0; i < flatF.size(); ++i) {
    flatF[i] = first.indices[i].vertex_index;
    flatFTC[i] = first.indices[i].texcoord_index;
  }

  using RowMajorD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  using RowMajorI = Eigen::Matrix<int, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  V = Eigen::Map<const RowMajorD>(flatV.data(), nV, 3);
  F = Eigen::Map<const RowMajorI>(flatF.data(), nF, 3);
  TC = Eigen::Map<const RowMajorD>(flatTC.data(), nTC, 2);
  FTC = Eigen::Map<const RowMajorI>(flatFTC.data(), nF, 3);

  LogLine("V:", std::to_string(V.rows()) + " " + std::to_string(V.cols()));
  LogLine("F:", std::to_string(F.rows()) + " " + std::to_string(F.cols()));
  LogLine("TC:", std::to_string(TC.rows()) + " " + std::to_string(TC.cols()));
  LogLine("FTC:", std::to_string(FTC.rows()) + " " + std::to_string(FTC.cols()));
  LogLine("Done!");
}

void ValidateMesh(const Mesh& mesh, bool needFaces) {
  if (needFaces && mesh.nF == 0) {
    throw std::runtime_error("the first shape has no faces, so there is no surface to match against");
  }
  for (std::int32_t f = 0; f < mesh.nF; ++f) {
    for (int c = 0; c < 3; ++c) {
      const std::size_t i = 3 * static_cast<std::size_t>(f) + c;
      const std::int32_t vi = mesh.flatF[i];
      const std::int32_t ti = mesh.flatFTC[i];
      std::string what;
      if (vi < 0 || vi >= mesh.nV) {
        what = "vertex index " + std::to_string(vi) + " outside [0, " + std::to_string(mesh.nV) + ")";
      } else if (ti == -1) {
        what = "no texture coordinate";
      } else if (ti < 0 || ti >= mesh.nTC) {
        what = "texture coordinate index " + std::to_string(ti) + " outside [0, " +
               std::to_string(mesh.nTC) + ")";
      }
      if (!what.empty()) {
        throw std::runtime_error("face " + std::to_string(f) + " corner " + std::to_string(c) +
                                 ": " + what);
      }
    }
  }
}

}  // namespace texshift
