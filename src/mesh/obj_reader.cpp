// OBJ texts read by our own reader: cut at line starts, the pieces read side
// by side (obj_piece_read.cpp), then placed into the mesh's flat arrays.
//
// The library's records are reproduced without its records: relative
// indices get the counts of the pieces before added, quadrilaterals are
// split by its rule over the vertex values it holds, and the shapes it would
// make are counted (a shape ends at each "g" or "o" line and at the end, and
// is kept when faces were read since the last). Its rule that drops a
// quadrilateral naming a vertex not yet read when its group is flushed is
// checked conservatively, against the vertices read by the face's own line:
// a text where that check fails goes to the library.
#include "mesh/obj_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "mesh/obj_piece_read.hpp"
#include "mesh/obj_quad.hpp"

namespace texshift {
namespace {

// Element counts above this go to the library (its counts are ints; ours
// index flat arrays of 3 per element with 32-bit ints).
constexpr std::size_t kMaxElements = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 3;

// One text on its way: its pieces and where their elements land.
struct TextRead {
  std::vector<PieceRead> pieces;
  std::vector<std::size_t> base[3];    // per piece: positions, texcoords, normals before it
  std::vector<std::size_t> triBase;    // per piece: triangles before it
  std::vector<std::int32_t> material;  // per piece: the material in force where it starts
  bool anyUse = false;
};

// The text to read: the mapped file or the string, NUL-terminated either way.
std::string_view TextOf(const ObjText& t) {
  return t.mapped ? std::string_view(t.mapped, t.mappedSize) : std::string_view(t.text);
}

// Cuts text into up to `wanted` pieces, each ending after a "\n" (or at the
// end), which always starts a line for the library.
void CutPieces(std::string_view text, std::size_t wanted, std::vector<PieceRead>& pieces) {
  wanted = std::max<std::size_t>(1, std::min(wanted, text.size()));
  std::size_t begin = 0;
  for (std::size_t k = 1; k <= wanted && begin < text.size(); ++k) {
    std::size_t end = text.size();
    if (k < wanted) {
      const std::size_t lf = text.find('\n', std::max(begin, text.size() / wanted * k));
      end = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    pieces.emplace_back();
    pieces.back().begin = begin;
    pieces.back().end = end;
    begin = end;
  }
  if (pieces.empty()) pieces.emplace_back();  // an empty text: one empty piece
}

// The counts, material and shape bookkeeping of a text whose pieces were all
// read; fills `mesh`'s shapeTriangles, materials and materialLibraries.
// False, leaving the mesh alone, when the text must go to the library.
bool Plan(TextRead& r, Mesh& mesh) {
  const std::size_t count = r.pieces.size();
  for (auto& b : r.base) b.assign(count + 1, 0);
  r.triBase.assign(count + 1, 0);
  r.material.assign(count, -1);
  std::map<std::string, std::int32_t> byName;
  std::vector<MeshMaterial> materials;
  std::vector<std::string> libraries;
  std::vector<std::size_t> shapes;
  std::size_t shapeFaces = 0, shapeTriangles = 0;
  std::int32_t current = -1;
  for (std::size_t p = 0; p < count; ++p) {
    PieceRead& piece = r.pieces[p];
    if (!piece.ok) return false;
    const std::size_t counts[3] = {piece.v.size() / 3, piece.tc.size() / 2, piece.n.size() / 3};
    for (int role = 0; role < 3; ++role) r.base[role][p + 1] = r.base[role][p] + counts[role];
    r.triBase[p + 1] = r.triBase[p] + piece.triangles;
    const auto before = static_cast<std::int64_t>(r.base[0][p]);
    if (piece.quadBeyond >= before || piece.quadRelativeLow < -before) return false;

    r.material[p] = current;
    for (PieceRead::Use& use : piece.uses) {
      const auto found = byName.emplace(use.name, static_cast<std::int32_t>(materials.size()));
      if (found.second) materials.push_back({use.name, {}});
      current = use.material = found.first->second;
    }
    r.anyUse = r.anyUse || !piece.uses.empty();
    libraries.insert(libraries.end(), piece.libraries.begin(), piece.libraries.end());

    std::size_t faces = 0, triangles = 0;
    for (const PieceRead::Break& b : piece.breaks) {
      shapeFaces += b.faces - faces;
      shapeTriangles += b.triangles - triangles;
      if (shapeFaces > 0) shapes.push_back(shapeTriangles);
      shapeFaces = shapeTriangles = 0;
      faces = b.faces;
      triangles = b.triangles;
    }
    shapeFaces += piece.faceSize.size() - faces;
    shapeTriangles += piece.triangles - triangles;
  }
  if (shapeFaces > 0) shapes.push_back(shapeTriangles);
  for (int role = 0; role < 3; ++role) {
    if (r.base[role][count] > kMaxElements) return false;
  }
  if (r.triBase[count] > kMaxElements) return false;
  mesh.shapeTriangles = std::move(shapes);
  mesh.materials = std::move(materials);
  mesh.materialLibraries = std::move(libraries);
  return true;
}

// Sizes `array` to n elements, asking the system for huge pages over its
// buffer first: the arrays of a large mesh are tens of megabytes, and
// faulting them in 4 KiB pages costs about as much as filling them.
template <typename T>
void SizeLarge(std::vector<T>& array, std::size_t n) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  array.reserve(n);
  const auto start = reinterpret_cast<std::uintptr_t>(array.data());
  const std::uintptr_t lo = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t hi = (start + n * sizeof(T)) & ~(kHuge - 1);
  if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);  // a hint: failure is harmless
  array.resize(n);
}

// Sizes the mesh's flat arrays for the planned text.
void Allocate(const TextRead& r, Mesh& mesh) {
  const std::size_t count = r.pieces.size();
  const std::size_t triangles = r.triBase[count];
  const bool normals = r.base[2][count] > 0;
  SizeLarge(mesh.flatV, 3 * r.base[0][count]);
  SizeLarge(mesh.flatTC, 2 * r.base[1][count]);
  SizeLarge(mesh.flatN, 3 * r.base[2][count]);
  SizeLarge(mesh.flatF, 3 * triangles);
  SizeLarge(mesh.flatFTC, 3 * triangles);
  SizeLarge(mesh.flatFN, normals ? 3 * triangles : 0);
  SizeLarge(mesh.faceMaterial, r.anyUse ? triangles : 0);
  mesh.readDirect = true;
}

// Piece p's attributes into the flat arrays, widened to double.
void PlaceAttributes(const TextRead& r, std::size_t p, Mesh& mesh) {
  const PieceRead& piece = r.pieces[p];
  std::copy(piece.v.begin(), piece.v.end(), mesh.flatV.begin() + static_cast<std::ptrdiff_t>(3 * r.base[0][p]));
  std::copy(piece.tc.begin(), piece.tc.end(), mesh.flatTC.begin() + static_cast<std::ptrdiff_t>(2 * r.base[1][p]));
  std::copy(piece.n.begin(), piece.n.end(), mesh.flatN.begin() + static_cast<std::ptrdiff_t>(3 * r.base[2][p]));
}

// Piece p's faces into the flat arrays as triangles (every attribute of the
// text placed already: a quadrilateral's split reads its corners).
void PlaceFaces(TextRead& r, std::size_t p, Mesh& mesh) {
  PieceRead& piece = r.pieces[p];
  for (int role = 0; role < 3; ++role) {
    const auto add = static_cast<std::int32_t>(r.base[role][p]);
    for (const std::size_t at : piece.relative[role]) piece.corners[at] += add;
  }
  const bool normals = !mesh.flatFN.empty();
  const bool materials = !mesh.faceMaterial.empty();
  std::int32_t material = r.material[p];
  std::size_t use = 0;
  std::size_t t = r.triBase[p];
  const std::int32_t* c = piece.corners.data();
  for (std::size_t f = 0; f < piece.faceSize.size(); ++f) {
    for (; use < piece.uses.size() && piece.uses[use].faces == f; ++use) material = piece.uses[use].material;
    int order[6] = {0, 1, 2, 0, 0, 0};
    int n = 3;
    if (piece.faceSize[f] == 4) {
      float corner[4][3];
      for (int k = 0; k < 4; ++k) {
        const double* v = mesh.flatV.data() + 3 * static_cast<std::size_t>(c[3 * k]);
        for (int x = 0; x < 3; ++x) corner[k][x] = static_cast<float>(v[x]);
      }
      const bool ac = SplitsAlongAC(corner[0], corner[1], corner[2], corner[3]);
      const int acOrder[6] = {0, 1, 2, 0, 2, 3}, bdOrder[6] = {0, 1, 3, 1, 2, 3};
      std::copy(ac ? acOrder : bdOrder, (ac ? acOrder : bdOrder) + 6, order);
      n = 6;
    }
    for (int k = 0; k < n; ++k) {
      const std::int32_t* corner = c + 3 * order[k];
      mesh.flatF[3 * t + static_cast<std::size_t>(k)] = corner[0];
      mesh.flatFTC[3 * t + static_cast<std::size_t>(k)] = corner[1];
      if (normals) mesh.flatFN[3 * t + static_cast<std::size_t>(k)] = corner[2];
    }
    if (materials) {
      mesh.faceMaterial[t] = material;
      if (n == 6) mesh.faceMaterial[t + 1] = material;
    }
    t += static_cast<std::size_t>(n / 3);
    c += 3 * piece.faceSize[f];
  }
}

}  // namespace

void ReadObjTexts(ObjText* texts, std::size_t count) {
  std::vector<TextRead> reads(count);
  std::vector<std::pair<std::size_t, std::size_t>> tasks;
  for (std::size_t i = 0; i < count; ++i) {
    texts[i].direct = false;
    if (texts[i].failure) continue;
    CutPieces(TextOf(texts[i]), texts[i].pieces, reads[i].pieces);
    for (std::size_t k = 0; k < reads[i].pieces.size(); ++k) tasks.emplace_back(i, k);
  }
  const auto taskCount = static_cast<std::int64_t>(tasks.size());
  // Memory running out is the text's failure; a piece that fails leaves the
  // text to the library.
  std::vector<std::exception_ptr> failures(count);
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t k = 0; k < taskCount; ++k) {
    const std::string_view text = TextOf(texts[tasks[k].first]);
    try {
      ReadPiece(text.data(), text.size(), reads[tasks[k].first].pieces[tasks[k].second]);
    } catch (const std::bad_alloc&) {
#pragma omp critical(obj_reader_failure)
      failures[tasks[k].first] = std::current_exception();
    }
  }

  std::vector<char> placed(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (texts[i].failure || failures[i]) continue;
    try {
      if (!Plan(reads[i], *texts[i].mesh)) continue;
      Allocate(reads[i], *texts[i].mesh);
      placed[i] = 1;
    } catch (const std::bad_alloc&) {
      failures[i] = std::current_exception();
    }
  }
  for (int phase = 0; phase < 2; ++phase) {
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t k = 0; k < taskCount; ++k) {
      const std::size_t i = tasks[k].first;
      if (!placed[i]) continue;
      if (phase == 0) {
        PlaceAttributes(reads[i], tasks[k].second, *texts[i].mesh);
      } else {
        PlaceFaces(reads[i], tasks[k].second, *texts[i].mesh);
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (failures[i]) texts[i].failure = failures[i];
    texts[i].direct = placed[i] != 0;
  }
}

}  // namespace texshift
