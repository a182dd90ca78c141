#include "mesh/mesh.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

#include <omp.h>
#include <sys/stat.h>

#include "common/input_file.hpp"
#include "common/log.hpp"
#include "mesh/mesh_shapes.hpp"
#include "mesh/obj_materials.hpp"
#include "mesh/obj_pieces.hpp"

namespace texshift {
namespace {

constexpr std::size_t kMaxCount = std::numeric_limits<std::int32_t>::max();

// Cutting OBJ text for parsing side by side (see ParseObjFiles).
constexpr std::size_t kMinPieceBytes = std::size_t{1} << 20;
constexpr std::size_t kPiecesPerThread = 3;

// Counts of elements must fit the signed 32-bit counts and the flat arrays'
// 32-bit indices (3 entries per face, 3 coordinates per vertex).
std::int32_t CheckedCount(std::size_t count, std::size_t perElement, const char* what) {
  if (count > kMaxCount / perElement) {
    throw std::runtime_error(std::string("too many ") + what + " for 32-bit indices");
  }
  return static_cast<std::int32_t>(count);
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

// Says on standard error that the objects after the first of `shapes` (read
// from `filename`) are not part of the mesh: a file of several objects would
// otherwise lose all but one without a word.
void WarnIgnoredObjects(const char* filename, const std::vector<tinyobj::shape_t>& shapes) {
  std::size_t faces = 0;
  for (std::size_t k = 1; k < shapes.size(); ++k) faces += shapes[k].mesh.num_face_vertices.size();
  std::fflush(stdout);
  std::fprintf(stderr, "texshift: warning: %s: %zu more objects (%zu faces) ignored; the extended form reads every object\n",
               filename, shapes.size() - 1, faces);
}

}  // namespace

void Mesh::LoadObj(const char* filename) {
  LogLine("LoadObj ", filename);
  ParseObj(filename);
  TakeParsedObj(filename);
}

void Mesh::ParseObj(const char* filename) {
  Mesh* self = this;
  std::exception_ptr failure;
  ParseObjFiles(&self, &filename, &failure, 1);
  if (failure) std::rethrow_exception(failure);
}

void ParseObjFiles(Mesh* const* meshes, const char* const* filenames, std::exception_ptr* failures,
                   int count) {
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::vector<ObjText> texts(n);
  const std::int64_t files = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t i = 0; i < files; ++i) {
    try {
      RequireRegularFile(filenames[i]);
      texts[i].text = ReadWholeFile(filenames[i]);
      if (meshes[i]->readMaterials) NoteObjMaterials(texts[i].text, *meshes[i]);
    } catch (...) {
      texts[i].failure = std::current_exception();
    }
  }
  // Pieces of about equal size, a few per thread so that the threads finish
  // together; none smaller than kMinPieceBytes, whose parse is over before a
  // thread would pay for joining it. One thread parses every file whole.
  std::size_t total = 0;
  for (const ObjText& t : texts) total += t.text.size();
  const std::size_t threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
  const std::size_t pieceBytes = std::max(kMinPieceBytes, total / (kPiecesPerThread * threads) + 1);
  for (std::size_t i = 0; i < n; ++i) {
    texts[i].mesh = meshes[i];
    texts[i].pieces = threads == 1 ? 1 : 1 + texts[i].text.size() / pieceBytes;
  }
  ParseObjTexts(texts.data(), n);
  for (std::size_t i = 0; i < n; ++i) failures[i] = texts[i].failure;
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
  const std::size_t taken = everyObject ? shapes.size() : 1;
  std::size_t faces = 0;
  for (std::size_t k = 0; k < taken; ++k) {
    const tinyobj::mesh_t& m = shapes[k].mesh;
    if (m.indices.size() != 3 * m.num_face_vertices.size()) {
      throw std::runtime_error("face list of shape " + std::to_string(k) + " is not made of triangles");
    }
    faces += m.num_face_vertices.size();
  }
  nF = CheckedCount(faces, 3, "faces");
  if (!everyObject && warnIgnoredObjects && shapes.size() > 1) WarnIgnoredObjects(filename, shapes);
  flatF.resize(3 * static_cast<std::size_t>(nF));
  flatFTC.resize(3 * static_cast<std::size_t>(nF));
  std::size_t at = 0;
  for (std::size_t k = 0; k < taken; ++k) {
    for (const tinyobj::index_t& corner : shapes[k].mesh.indices) {
      flatF[at] = corner.vertex_index;
      flatFTC[at] = corner.texcoord_index;
      ++at;
    }
  }
  if (readMaterials) TakeFaceMaterials(*this, taken);

  FillMeshMatrices(*this);
  LogMeshShapes(*this);
}

void ValidateMesh(const Mesh& mesh, bool needFaces) {
  if (needFaces && mesh.nF == 0) {
    throw std::runtime_error(std::string(mesh.everyObject ? "the file" : "the first shape") +
                             " has no faces, so there is no surface to match against");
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

double BoundingBoxDiagonal(const Mesh& mesh) {
  double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {0.0, 0.0, 0.0};
  bool any = false;
  for (std::size_t i = 0; i < mesh.flatF.size(); ++i) {
    const double* v = &mesh.flatV[3 * static_cast<std::size_t>(mesh.flatF[i])];
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
    for (int k = 0; k < 3; ++k) {
      lo[k] = any ? std::min(lo[k], v[k]) : v[k];
      hi[k] = any ? std::max(hi[k], v[k]) : v[k];
    }
    any = true;
  }
  if (!any) return 0.0;
  const double d[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  return std::hypot(d[0], d[1], d[2]);
}

}  // namespace texshift
