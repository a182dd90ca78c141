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
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/input_file.hpp"
#include "common/log.hpp"
#include "mesh/mesh_shapes.hpp"
#include "mesh/obj_materials.hpp"
#include "mesh/obj_pieces.hpp"
#include "mesh/obj_reader.hpp"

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

// A file's contents mapped read-only into memory, unmapped when destroyed.
struct MappedFile {
  void* at = MAP_FAILED;
  std::size_t size = 0;
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (at != MAP_FAILED) ::munmap(at, size);
  }
};

// Maps `filename` for our own reader when the page after its last byte is
// left zero by the mapping (the size is not a whole number of pages), so the
// text is NUL-terminated; its pages are mapped in at once, saving the copy
// out of the page cache and a fault per page. False, with nothing mapped,
// when the file cannot be mapped so: it is then read as always.
bool MapWholeFile(const char* filename, MappedFile& mapped) {
  const int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const long page = ::sysconf(_SC_PAGESIZE);
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && page > 0 &&
      st.st_size % page != 0) {
    mapped.size = static_cast<std::size_t>(st.st_size);
    mapped.at = ::mmap(nullptr, mapped.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  }
  ::close(fd);
  return mapped.at != MAP_FAILED;
}

// Says on standard error that the `more` objects after the first (read from
// `filename`, with `faces` triangles) are not part of the mesh: a file of
// several objects would otherwise lose all but one without a word.
void WarnIgnoredObjects(const char* filename, std::size_t more, std::size_t faces) {
  std::fflush(stdout);
  std::fprintf(stderr, "texshift: warning: %s: %zu more objects (%zu faces) ignored; the extended form reads every object\n",
               filename, more, faces);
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
  std::vector<MappedFile> maps(n);
  const std::int64_t files = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t i = 0; i < files; ++i) {
    try {
      RequireRegularFile(filenames[i]);
      if (MapWholeFile(filenames[i], maps[i])) {
        texts[i].mapped = static_cast<const char*>(maps[i].at);
        texts[i].mappedSize = maps[i].size;
      } else {
        texts[i].text = ReadWholeFile(filenames[i]);
      }
    } catch (...) {
      texts[i].failure = std::current_exception();
    }
  }
  // Pieces of about equal size, a few per thread so that the threads finish
  // together; none smaller than kMinPieceBytes, whose parse is over before a
  // thread would pay for joining it. One thread parses every file whole.
  std::size_t total = 0;
  for (const ObjText& t : texts) total += t.mapped ? t.mappedSize : t.text.size();
  const std::size_t threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
  const std::size_t pieceBytes = std::max(kMinPieceBytes, total / (kPiecesPerThread * threads) + 1);
  for (std::size_t i = 0; i < n; ++i) {
    texts[i].mesh = meshes[i];
    texts[i].pieces = threads == 1 ? 1 : 1 + (texts[i].mapped ? texts[i].mappedSize : texts[i].text.size()) / pieceBytes;
  }
  // Our own reader first; the texts it leaves go to the library.
  ReadObjTexts(texts.data(), n);
  std::vector<ObjText> rest;
  std::vector<std::size_t> restOf;
  for (std::size_t i = 0; i < n; ++i) {
    if (texts[i].direct || texts[i].failure) continue;
    try {
      if (texts[i].mapped) texts[i].text.assign(texts[i].mapped, texts[i].mappedSize);
      // The library keeps no material names: they ride through its parse as
      // smoothing groups (see obj_materials.hpp), replacing whatever our own
      // reader noted before it gave the file up.
      Mesh& mesh = *meshes[i];
      if (mesh.readMaterials) {
        mesh.materials.clear();
        mesh.materialLibraries.clear();
        mesh.faceMaterial.clear();
        NoteObjMaterials(texts[i].text, mesh);
      }
    } catch (...) {
      texts[i].failure = std::current_exception();
      continue;
    }
    rest.push_back(std::move(texts[i]));
    restOf.push_back(i);
  }
  ParseObjTexts(rest.data(), rest.size());
  for (std::size_t k = 0; k < rest.size(); ++k) texts[restOf[k]].failure = rest[k].failure;
  for (std::size_t i = 0; i < n; ++i) failures[i] = texts[i].failure;
}

void Mesh::TakeParsedObj(const char* filename) {
  if (!readDirect) {
    nV = CheckedCount(attrib.vertices.size() / 3, 3, "vertices");
    flatV.assign(attrib.vertices.begin(), attrib.vertices.begin() + 3 * static_cast<std::ptrdiff_t>(nV));
  }
  nV = CheckedCount(flatV.size() / 3, 3, "vertices");

  LogLine("Load Vertex ", filename);

  if (!readDirect) {
    nTC = CheckedCount(attrib.texcoords.size() / 2, 2, "texture coordinates");
    flatTC.assign(attrib.texcoords.begin(), attrib.texcoords.begin() + 2 * static_cast<std::ptrdiff_t>(nTC));
  }
  nTC = CheckedCount(flatTC.size() / 2, 2, "texture coordinates");
  nN = CheckedCount(flatN.size() / 3, 3, "normals");

  // The triangles of each shape the library made.
  std::vector<std::size_t> shapeFaces = shapeTriangles;
  if (!readDirect) {
    shapeFaces.clear();
    for (std::size_t k = 0; k < shapes.size(); ++k) {
      const tinyobj::mesh_t& m = shapes[k].mesh;
      if (k < (everyObject ? shapes.size() : 1) && m.indices.size() != 3 * m.num_face_vertices.size()) {
        throw std::runtime_error("face list of shape " + std::to_string(k) + " is not made of triangles");
      }
      shapeFaces.push_back(m.num_face_vertices.size());
    }
  }
  if (shapeFaces.empty()) throw std::runtime_error("no faces: the file holds no shape");
  const std::size_t taken = everyObject ? shapeFaces.size() : 1;
  std::size_t faces = 0;
  for (std::size_t k = 0; k < taken; ++k) faces += shapeFaces[k];
  nF = CheckedCount(faces, 3, "faces");
  if (!everyObject && warnIgnoredObjects && shapeFaces.size() > 1) {
    std::size_t later = 0;
    for (std::size_t k = 1; k < shapeFaces.size(); ++k) later += shapeFaces[k];
    WarnIgnoredObjects(filename, shapeFaces.size() - 1, later);
  }
  const std::size_t corners = 3 * static_cast<std::size_t>(nF);
  if (readDirect) {
    // The reader kept every face; the first shape's come first.
    flatF.resize(corners);
    flatFTC.resize(corners);
    if (!flatFN.empty()) flatFN.resize(corners);
    if (!faceMaterial.empty()) faceMaterial.resize(static_cast<std::size_t>(nF));
  } else {
    flatF.resize(corners);
    flatFTC.resize(corners);
    std::size_t at = 0;
    for (std::size_t k = 0; k < taken; ++k) {
      for (const tinyobj::index_t& corner : shapes[k].mesh.indices) {
        flatF[at] = corner.vertex_index;
        flatFTC[at] = corner.texcoord_index;
        ++at;
      }
    }
  }
  if (!readMaterials) {
    // The eight-argument form reads no materials, whichever reader took the file.
    materials.clear();
    faceMaterial.clear();
    materialLibraries.clear();
  } else if (!readDirect) {
    TakeFaceMaterials(*this, taken);
  }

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
