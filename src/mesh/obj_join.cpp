// The parsed pieces of an OBJ text joined into the records of one parse.
//
// The OBJ library parses a stream line by line, keeping a little state
// across lines. With no material reader, "usemtl" changes nothing but the
// warnings, so the state that matters is: the vertex and texture-coordinate
// counts (relative indices are resolved against them, and a quadrilateral is
// split by the positions of its corners), the smoothing group set by "s"
// (an "s" line with only blanks after it leaves it as it was), and the open
// group: faces gather until the next "g" or "o" line or the end, where they
// become a shape (kept or dropped by rules that depend on the line that ends
// them) named after the line that opened them.
//
// The join walks the faces in file order and rebuilds the shapes as one
// parse forms them: relative indices offset by the counts of the pieces
// before, the smoothing group of a piece's first faces taken from the last
// setting "s" line before it, the groups spanning pieces merged, and
// quadrilaterals split by the library's own rule over the vertices read by
// the end of their group.
// What the join cannot reproduce exactly sends the text to one parse instead:
// a piece the library refuses, a line, point or tag statement, a face of
// fewer than 3 or more than 4 corners, a quadrilateral with a vertex index
// outside the vertices (one parse drops it with a warning that makes ParseObj
// fail).
#include "mesh/obj_join.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mesh/obj_quad.hpp"

namespace texshift {
namespace {

// The line starting at `offset`, as the library takes it in (to its end;
// with `toNul`, only up to a NUL, as its C-string parsing sees it).
std::string LineAt(const std::string& text, std::size_t offset, bool toNul) {
  std::size_t e = offset;
  while (e < text.size() && text[e] != '\n' && text[e] != '\r' && !(toNul && text[e] == '\0')) ++e;
  return text.substr(offset, e - offset);
}

// The shape the library makes of the line at `offset` (an "s", "g" or "o"
// line) followed by one triangle: so the library itself reads a smoothing
// group or a group name. False if it does not make one.
bool ShapeAfterLine(const std::string& text, std::size_t offset, tinyobj::shape_t& shape) {
  std::istringstream in(LineAt(text, offset, false) + "\nv 0 0 0\nf 1 1 1\n");
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, nullptr, false, true) ||
      shapes.size() != 1 || shapes[0].mesh.smoothing_group_ids.size() != 1) {
    return false;
  }
  shape = std::move(shapes[0]);
  return true;
}

// The library's atoi (glibc's: strtol narrowed to int).
int AtoiLike(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }

// For each corner of the face line at `offset`, whether its vertex and its
// texture-coordinate numbers are negative (relative), read with the token
// steps of the library's face parsing.
void RelativeCorners(const std::string& text, std::size_t offset,
                     std::vector<std::pair<bool, bool>>& corners) {
  corners.clear();
  const std::string line = LineAt(text, offset, true);
  const char* token = line.c_str();
  token += std::strspn(token, " \t");
  token += 2;  // "f" and its blank
  token += std::strspn(token, " \t");
  while (token[0] != '\r' && token[0] != '\n' && token[0] != '\0') {
    const int v = AtoiLike(token);
    int vt = 0;
    token += std::strcspn(token, "/ \t\r");
    if (token[0] == '/') {
      ++token;
      if (token[0] == '/') {
        ++token;
        token += std::strcspn(token, "/ \t\r");
      } else {
        vt = AtoiLike(token);
        token += std::strcspn(token, "/ \t\r");
        if (token[0] == '/') {
          ++token;
          token += std::strcspn(token, "/ \t\r");
        }
      }
    }
    corners.emplace_back(v < 0, vt < 0);
    token += std::strspn(token, " \t\r");
  }
}

// Whether the pieces' records are complete and line up with their scans.
bool PiecesLineUp(const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    const PieceScan& s = piece.scan;
    const tinyobj::attrib_t& a = piece.attrib;
    if (!piece.usable || a.vertices.size() != 3 * s.vLines || a.colors.size() != 3 * s.vLines ||
        a.texcoords.size() != 2 * s.vtLines || !a.normals.empty() || !a.skin_weights.empty() ||
        !a.vertex_weights.empty() || !a.texcoord_ws.empty()) {
      return false;
    }
    std::size_t faces = 0;
    for (const tinyobj::shape_t& shape : piece.shapes) {
      const tinyobj::mesh_t& m = shape.mesh;
      std::size_t corners = 0;
      for (const unsigned char nc : m.num_face_vertices) {
        if (nc != 3 && nc != 4) return false;
        corners += nc;
      }
      if (corners != m.indices.size() || m.material_ids.size() != m.num_face_vertices.size() ||
          m.smoothing_group_ids.size() != m.num_face_vertices.size() ||
          !shape.lines.indices.empty() || !shape.points.indices.empty()) {
        return false;
      }
      faces += m.num_face_vertices.size();
    }
    if (faces != s.faceLines) return false;
  }
  return true;
}

// Appends the triangle or quadrilateral `c` (n corners) to `mesh` as the
// library's triangulation does, given the first vCount vertex positions of
// V. False for a quadrilateral with a corner outside them.
bool AddFace(const tinyobj::index_t* c, unsigned n, int material, unsigned smoothing,
             const std::vector<tinyobj::real_t>& V, std::size_t vCount, tinyobj::mesh_t& mesh) {
  if (n == 3) {
    mesh.indices.insert(mesh.indices.end(), c, c + 3);
    mesh.num_face_vertices.push_back(3);
    mesh.material_ids.push_back(material);
    mesh.smoothing_group_ids.push_back(smoothing);
    return true;
  }
  // The library's quadrilateral split, in its arithmetic.
  const std::size_t vSize = 3 * vCount;
  const float* corner[4];
  for (int k = 0; k < 4; ++k) {
    const std::size_t vi = static_cast<std::size_t>(c[k].vertex_index);
    if (3 * vi + 2 >= vSize) return false;
    corner[k] = V.data() + 3 * vi;
  }
  const tinyobj::index_t split[6] = {c[0], c[1], c[2], c[0], c[2], c[3]};
  const tinyobj::index_t other[6] = {c[0], c[1], c[3], c[1], c[2], c[3]};
  const tinyobj::index_t* t = SplitsAlongAC(corner[0], corner[1], corner[2], corner[3]) ? split : other;
  mesh.indices.insert(mesh.indices.end(), t, t + 6);
  for (int k = 0; k < 2; ++k) {
    mesh.num_face_vertices.push_back(3);
    mesh.material_ids.push_back(material);
    mesh.smoothing_group_ids.push_back(smoothing);
  }
  return true;
}

template <typename T>
void Append(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
  std::vector<T>().swap(from);
}

// Where each piece's counts start (count + 1 entries each), and the vertex
// count at the end of every group (each "g"/"o" line ends one; the end of
// the text the last).
struct Bases {
  std::vector<std::size_t> v, vt;
  std::vector<std::size_t> vAtGroupEnd;
};

Bases BasesOf(const std::vector<Piece>& pieces) {
  const std::size_t count = pieces.size();
  Bases b;
  b.v.assign(count + 1, 0);
  b.vt.assign(count + 1, 0);
  for (std::size_t p = 0; p < count; ++p) {
    for (const PieceScan::Group& g : pieces[p].scan.groups) b.vAtGroupEnd.push_back(b.v[p] + g.vBefore);
    b.v[p + 1] = b.v[p] + pieces[p].scan.vLines;
    b.vt[p + 1] = b.vt[p] + pieces[p].scan.vtLines;
  }
  b.vAtGroupEnd.push_back(b.v[count]);
  return b;
}

// The pieces' vertices, colours and texture coordinates in order, moved out
// of the pieces.
tinyobj::attrib_t JoinAttributes(std::vector<Piece>& pieces, const Bases& b) {
  tinyobj::attrib_t attrib;
  attrib.vertices.reserve(3 * b.v.back());
  attrib.colors.reserve(3 * b.v.back());
  attrib.texcoords.reserve(2 * b.vt.back());
  for (Piece& piece : pieces) {
    Append(attrib.vertices, piece.attrib.vertices);
    Append(attrib.colors, piece.attrib.colors);
    Append(attrib.texcoords, piece.attrib.texcoords);
  }
  return attrib;
}

// The triangles of each of the `groups` groups, so that its arrays are
// allocated once (growing them would copy them and touch fresh memory
// several times).
std::vector<std::size_t> GroupTriangles(const std::vector<Piece>& pieces, std::size_t groups) {
  std::vector<std::size_t> triangles(groups, 0);
  for (std::size_t p = 0, g = 0; p < pieces.size(); ++p) {
    const std::vector<PieceScan::Group>& marks = pieces[p].scan.groups;
    std::size_t j = 0, gi = 0;
    for (const tinyobj::shape_t& shape : pieces[p].shapes) {
      for (const unsigned char n : shape.mesh.num_face_vertices) {
        for (; gi < marks.size() && marks[gi].faceOrdinal == j; ++gi) ++g;
        triangles[g] += n - 2u;
        ++j;
      }
    }
    g += marks.size() - gi;
  }
  return triangles;
}

void ReserveTriangles(tinyobj::mesh_t& m, std::size_t triangles) {
  m.indices.reserve(3 * triangles);
  m.num_face_vertices.reserve(triangles);
  m.material_ids.reserve(triangles);
  m.smoothing_group_ids.reserve(triangles);
}

// The shapes as the faces are walked in file order: those done and the
// group being gathered.
struct Gathering {
  std::vector<tinyobj::shape_t> shapes;
  tinyobj::shape_t open;      // the group being gathered
  std::string openName;       // its name, once known
  bool named = true;          // the first group's name is empty
  std::size_t openPiece = 0, openLine = kNone;  // the line that opened it
  bool openHasFaces = false;
  std::size_t group = 0;      // its index among the groups
  std::vector<std::size_t> groupTriangles;
  std::size_t lastS = kNone;  // the last setting "s" line of the pieces so far
};

// A group ends at a "g" or "o" line (kept if it has triangles) or at the
// end of the text (kept if it had face lines at all).
void CloseGroup(Gathering& g, bool atEnd) {
  if (!g.open.mesh.indices.empty() || (atEnd && g.openHasFaces)) {
    g.open.name = g.openName;
    g.shapes.push_back(std::move(g.open));
  }
  g.open = tinyobj::shape_t();
  g.openHasFaces = false;
  ++g.group;
  if (g.group < g.groupTriangles.size()) ReserveTriangles(g.open.mesh, g.groupTriangles[g.group]);
}

// Walks the faces of piece p in file order into `g`, the groups it opens
// and closes included; false when the result would not be that of one parse.
bool GatherPiece(const std::string& text, std::vector<Piece>& pieces, std::size_t p, const Bases& b,
                 const std::vector<tinyobj::real_t>& vertices, Gathering& g) {
  Piece& piece = pieces[p];
  const PieceScan& scan = piece.scan;
  // The smoothing group in force where the piece starts.
  unsigned carried = 0;
  if (p > 0 && g.lastS != kNone && scan.facesBeforeS != 0) {
    tinyobj::shape_t s;
    if (!ShapeAfterLine(text, g.lastS, s)) return false;
    carried = s.mesh.smoothing_group_ids[0];
  }
  std::vector<std::pair<bool, bool>> signs;
  std::size_t gi = 0, ri = 0;
  std::size_t shape = 0, face = 0, corner = 0;  // cursor in the piece's shapes
  for (std::size_t j = 0;; ++j) {
    for (; gi < scan.groups.size() && scan.groups[gi].faceOrdinal == j; ++gi) {
      CloseGroup(g, false);
      g.openName.clear();
      g.named = false;
      g.openPiece = p;
      g.openLine = scan.groups[gi].offset;
    }
    if (j == scan.faceLines) break;
    while (shape < piece.shapes.size() && face == piece.shapes[shape].mesh.num_face_vertices.size()) {
      ++shape;
      face = corner = 0;
    }
    if (shape == piece.shapes.size()) return false;
    const tinyobj::mesh_t& m = piece.shapes[shape].mesh;
    const unsigned n = m.num_face_vertices[face];
    tinyobj::index_t c[4];
    std::copy(m.indices.begin() + static_cast<std::ptrdiff_t>(corner),
              m.indices.begin() + static_cast<std::ptrdiff_t>(corner + n), c);
    if (ri < scan.relative.size() && scan.relative[ri].faceOrdinal == j) {
      if (p > 0) {
        // The library resolved relative numbers against this piece's counts.
        RelativeCorners(text, scan.relative[ri].offset, signs);
        if (signs.size() != n) return false;
        for (unsigned k = 0; k < n; ++k) {
          if (signs[k].first) c[k].vertex_index += static_cast<int>(b.v[p]);
          if (signs[k].second) c[k].texcoord_index += static_cast<int>(b.vt[p]);
        }
      }
      ++ri;
    }
    const unsigned smoothing = p > 0 && j < scan.facesBeforeS ? carried : m.smoothing_group_ids[face];
    if (!g.named) {
      if (g.openPiece == p) {
        g.openName = piece.shapes[shape].name;
      } else {
        tinyobj::shape_t s;
        if (!ShapeAfterLine(text, g.openLine, s)) return false;
        g.openName = s.name;
      }
      g.named = true;
    }
    g.openHasFaces = true;
    if (!AddFace(c, n, m.material_ids[face], smoothing, vertices, b.vAtGroupEnd[g.group], g.open.mesh)) {
      return false;
    }
    ++face;
    corner += n;
  }
  if (scan.lastS != kNone) g.lastS = scan.lastS;
  std::vector<tinyobj::shape_t>().swap(piece.shapes);
  return true;
}

}  // namespace

// Joins the parsed pieces of `text` into `mesh`'s records. False, leaving
// the mesh alone, when the result would not be exactly that of one parse.
bool JoinPieces(const std::string& text, std::vector<Piece>& pieces, Mesh& mesh) {
  if (!PiecesLineUp(pieces)) return false;
  const Bases b = BasesOf(pieces);
  // Relative indices are offset in int arithmetic, as the library resolves them.
  constexpr std::size_t kMaxInt = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (b.v.back() > kMaxInt || b.vt.back() > kMaxInt) return false;

  tinyobj::attrib_t attrib = JoinAttributes(pieces, b);
  Gathering g;
  g.groupTriangles = GroupTriangles(pieces, b.vAtGroupEnd.size());
  ReserveTriangles(g.open.mesh, g.groupTriangles[0]);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (!GatherPiece(text, pieces, p, b, attrib.vertices, g)) return false;
  }
  CloseGroup(g, true);

  std::string warn, err;
  for (const Piece& piece : pieces) {
    warn += piece.warn;
    err += piece.err;
  }
  mesh.attrib = std::move(attrib);
  mesh.shapes = std::move(g.shapes);
  mesh.objMaterials.clear();
  mesh.warn = std::move(warn);
  mesh.err = std::move(err);
  return true;
}

}  // namespace texshift
