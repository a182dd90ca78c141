#include "mesh/tangent_frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "mesh/mesh.hpp"
#include "mesh/value_weld.hpp"
#include "mesh/vec3.hpp"

// The MikkTSpace convention, as its author describes it:
//   - each triangle has a tangent and bitangent, the directions in which its
//     position moves as u and v grow (solved from its edges and their UV
//     differences), and an orientation: the sign of its signed area in UV
//     space (negative on mirrored islands);
//   - corners are the same vertex when position, normal and UV are all
//     equal (so UV seams and hard edges split vertices);
//   - around each vertex, triangles that share an edge (both ends the same
//     vertex) and have the same orientation form a group; a triangle whose
//     UVs have no area has no orientation of its own and joins the first
//     group that reaches it, taking that group's orientation from then on;
//   - a group's tangent is the sum of its triangles' tangents, each
//     projected into the plane perpendicular to the vertex normal, scaled to
//     unit length and weighted by the triangle's angle at the vertex (also
//     measured in that plane), scaled to unit length; its bitangent sign is
//     the group's orientation;
//   - a triangle with two corners that are the same vertex has no shape:
//     its corners take the frame of another corner of the same vertex.

namespace texshift {
namespace {

constexpr int kAny = 0;  // a triangle whose UVs give it no orientation

struct FaceFrame {
  Vec3 tangent{0.0, 0.0, 0.0};  // unit, or zero when unknown
  int orient = kAny;            // +1, -1 or kAny
  bool shapeless = false;       // two corners are the same vertex
};

// A unit vector perpendicular to the unit normal n, the same for equal
// normals: the tangent of a vertex whose triangles give it none.
Vec3 AnyTangent(const Vec3& n) {
  int axis = 0;
  for (int k = 1; k < 3; ++k) {
    if (std::fabs(n[static_cast<std::size_t>(k)]) < std::fabs(n[static_cast<std::size_t>(axis)])) axis = k;
  }
  Vec3 e{0.0, 0.0, 0.0};
  e[static_cast<std::size_t>(axis)] = 1.0;
  const Vec3 t = NormalizedOrSame(RemoveComponent(e, n));
  return Length(t) > 0.5 ? t : Vec3{1.0, 0.0, 0.0};
}

// The tangent and orientation of face f from its corner positions p and UVs
// uv (uvKnown false when a corner has none).
FaceFrame FaceTangent(const Vec3 p[3], const double uv[3][2], bool uvKnown) {
  FaceFrame face;
  if (!uvKnown) return face;
  const Vec3 d1 = Sub(p[1], p[0]), d2 = Sub(p[2], p[0]);
  const double s1 = uv[1][0] - uv[0][0], t1 = uv[1][1] - uv[0][1];
  const double s2 = uv[2][0] - uv[0][0], t2 = uv[2][1] - uv[0][1];
  // d1 = T s1 + B t1 and d2 = T s2 + B t2 give T det = t2 d1 - t1 d2.
  const double det = s1 * t2 - s2 * t1;
  const double scale = (std::fabs(s1) + std::fabs(t1)) * (std::fabs(s2) + std::fabs(t2));
  // Measured against the UV edges' size, so that UVs on one line whose
  // determinant rounds to a tiny number rather than 0 have no area either.
  if (!(std::fabs(det) > 1e-12 * scale) || !std::isfinite(det)) return face;
  face.orient = det > 0.0 ? 1 : -1;
  const Vec3 t = NormalizedOrSame(Sub(Scale(d1, t2), Scale(d2, t1)));
  if (Length(t) > 0.5 && std::isfinite(t[0] + t[1] + t[2])) face.tangent = Scale(t, face.orient);
  return face;
}

// The angle at a corner between its edges to the next and previous corners,
// both projected into the plane perpendicular to the unit normal n.
double ProjectedAngle(const Vec3& toNext, const Vec3& toPrev, const Vec3& n) {
  const Vec3 a = NormalizedOrSame(RemoveComponent(toNext, n));
  const Vec3 b = NormalizedOrSame(RemoveComponent(toPrev, n));
  const double c = Dot(a, b);
  return std::isfinite(c) ? std::acos(std::clamp(c, -1.0, 1.0)) : 0.0;
}

// The other faces that share each face edge: edge k of face f runs from
// corner k to corner k + 1; its neighbours are faces[begin[3 f + k] ..
// end[3 f + k]) less f itself.
struct EdgeNeighbours {
  std::vector<std::int32_t> faces, begin, end;
};

EdgeNeighbours ShareEdges(const std::vector<std::int32_t>& vertex, const std::vector<FaceFrame>& frames) {
  struct Entry {
    std::int64_t a, b;
    std::int32_t slot;
  };
  std::vector<Entry> entries;
  entries.reserve(vertex.size());
  for (std::size_t c = 0; c < vertex.size(); ++c) {
    if (frames[c / 3].shapeless) continue;
    const std::size_t next = c - c % 3 + (c + 1) % 3;
    const std::int64_t x = vertex[c], y = vertex[next];
    entries.push_back({std::min(x, y), std::max(x, y), static_cast<std::int32_t>(c)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& l, const Entry& r) {
    return l.a != r.a ? l.a < r.a : l.b != r.b ? l.b < r.b : l.slot < r.slot;
  });
  EdgeNeighbours edges;
  edges.faces.resize(entries.size());
  edges.begin.assign(vertex.size(), 0);
  edges.end.assign(vertex.size(), 0);
  for (std::size_t s = 0; s < entries.size();) {
    std::size_t e = s;
    while (e < entries.size() && entries[e].a == entries[s].a && entries[e].b == entries[s].b) ++e;
    for (std::size_t j = s; j < e; ++j) {
      edges.faces[j] = entries[j].slot / 3;
      edges.begin[static_cast<std::size_t>(entries[j].slot)] = static_cast<std::int32_t>(s);
      edges.end[static_cast<std::size_t>(entries[j].slot)] = static_cast<std::int32_t>(e);
    }
    s = e;
  }
  return edges;
}

// Corners by vertex: those of vertex v (its first corner's index) at
// list[start[v] .. start[v + 1]), in corner order; corners of shapeless
// faces are left out.
struct VertexCorners {
  std::vector<std::int32_t> start, list;
};

VertexCorners CornersByVertex(const std::vector<std::int32_t>& vertex, const std::vector<FaceFrame>& frames) {
  VertexCorners vc;
  vc.start.assign(vertex.size() + 1, 0);
  for (std::size_t c = 0; c < vertex.size(); ++c) {
    if (!frames[c / 3].shapeless) ++vc.start[static_cast<std::size_t>(vertex[c]) + 1];
  }
  for (std::size_t v = 0; v < vertex.size(); ++v) vc.start[v + 1] += vc.start[v];
  vc.list.resize(static_cast<std::size_t>(vc.start.back()));
  std::vector<std::int32_t> fill(vc.start.begin(), vc.start.end() - 1);
  for (std::size_t c = 0; c < vertex.size(); ++c) {
    if (!frames[c / 3].shapeless) vc.list[static_cast<std::size_t>(fill[static_cast<std::size_t>(vertex[c])]++)] = static_cast<std::int32_t>(c);
  }
  return vc;
}

// What grouping needs to read and may change.
struct GroupWork {
  const std::vector<std::int32_t>& vertex;
  std::vector<FaceFrame>& frames;       // orientations of UV-less faces get fixed
  const EdgeNeighbours& edges;
  std::vector<std::int32_t>& group;     // per corner, -1 until grouped
  std::vector<int>& groupOrient;        // per group
};

// Grows a new group from corner `seed` of vertex v with orientation o: the
// corners of v reached across shared edges through faces of orientation o
// (or none yet, which then take o).
void GrowGroup(GroupWork& w, std::int32_t seed, int o, std::vector<std::int32_t>& stack) {
  const std::int32_t g = static_cast<std::int32_t>(w.groupOrient.size());
  w.groupOrient.push_back(o);
  const std::int32_t v = w.vertex[static_cast<std::size_t>(seed)];
  w.group[static_cast<std::size_t>(seed)] = g;
  stack.assign(1, seed);
  while (!stack.empty()) {
    const std::int32_t x = stack.back();
    stack.pop_back();
    const std::int32_t fx = x / 3, kx = x % 3;
    for (const std::int32_t slot : {3 * fx + kx, 3 * fx + (kx + 2) % 3}) {
      for (std::int32_t j = w.edges.begin[static_cast<std::size_t>(slot)]; j < w.edges.end[static_cast<std::size_t>(slot)]; ++j) {
        const std::int32_t fy = w.edges.faces[static_cast<std::size_t>(j)];
        if (fy == fx) continue;
        std::int32_t y = 3 * fy;
        while (y < 3 * fy + 3 && w.vertex[static_cast<std::size_t>(y)] != v) ++y;
        if (y == 3 * fy + 3 || w.group[static_cast<std::size_t>(y)] >= 0) continue;
        int& oy = w.frames[static_cast<std::size_t>(fy)].orient;
        if (oy == kAny) oy = o;
        if (oy != o) continue;
        w.group[static_cast<std::size_t>(y)] = g;
        stack.push_back(y);
      }
    }
  }
}

// Fills `frames` (nF) with each face's tangent and orientation and returns
// each corner's vertex: corners are one vertex when position, normal and UV
// agree. Faces with two corners of one vertex are marked shapeless.
std::vector<std::int32_t> WeldCorners(const MeshView& m, const std::vector<double>& normals,
                                      std::vector<FaceFrame>& frames) {
  const std::size_t nC = 3 * static_cast<std::size_t>(m.nF);
  std::vector<double> keys(8 * nC);
  frames.assign(static_cast<std::size_t>(m.nF), FaceFrame{});
  for (std::int32_t f = 0; f < m.nF; ++f) {
    Vec3 p[3];
    double uv[3][2] = {};
    bool uvKnown = true;
    for (int c = 0; c < 3; ++c) {
      const std::size_t corner = 3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(c);
      p[c] = Load3(FaceCorner(m, f, c));
      const std::int32_t t = m.flatFTC[corner];
      if (t >= 0 && t < m.nTC) {
        uv[c][0] = m.flatTC[2 * static_cast<std::size_t>(t)];
        uv[c][1] = m.flatTC[2 * static_cast<std::size_t>(t) + 1];
      } else {
        uvKnown = false;
      }
      double* key = &keys[8 * corner];
      std::copy(p[c].begin(), p[c].end(), key);
      std::copy(&normals[3 * corner], &normals[3 * corner] + 3, key + 3);
      key[6] = uv[c][0];
      key[7] = uv[c][1];
    }
    frames[static_cast<std::size_t>(f)] = FaceTangent(p, uv, uvKnown);
  }
  std::vector<std::int32_t> vertex = WeldEqualRecords(keys.data(), nC, 8);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const std::int32_t* v = &vertex[3 * f];
    frames[f].shapeless = v[0] == v[1] || v[1] == v[2] || v[2] == v[0];
  }
  return vertex;
}

// Groups the corners of each vertex. Faces with an orientation seed groups
// first, so that faces without one join those rather than start their own.
void GroupCorners(GroupWork& work, const VertexCorners& byVertex) {
  std::vector<std::int32_t> stack;
  for (std::size_t v = 0; v + 1 < byVertex.start.size(); ++v) {
    for (int pass = 0; pass < 2; ++pass) {
      for (std::int32_t j = byVertex.start[v]; j < byVertex.start[v + 1]; ++j) {
        const std::int32_t c = byVertex.list[static_cast<std::size_t>(j)];
        int& o = work.frames[static_cast<std::size_t>(c / 3)].orient;
        if (work.group[static_cast<std::size_t>(c)] >= 0 || (pass == 0 && o == kAny)) continue;
        if (o == kAny) o = 1;
        GrowGroup(work, c, o, stack);
      }
    }
  }
}

// Each group's tangent before scaling (nGroups × 3): the angle-weighted sum
// of its faces' tangents in the plane of the vertex normal.
std::vector<double> GroupSums(const MeshView& m, const std::vector<double>& normals,
                              const std::vector<FaceFrame>& frames, const std::vector<std::int32_t>& group,
                              std::size_t nGroups) {
  std::vector<double> sums(3 * nGroups, 0.0);
  for (std::size_t c = 0; c < group.size(); ++c) {
    if (group[c] < 0) continue;
    const std::int32_t f = static_cast<std::int32_t>(c / 3);
    const int k = static_cast<int>(c % 3);
    const Vec3 n = Load3(&normals[3 * c]);
    const Vec3 t = NormalizedOrSame(RemoveComponent(frames[c / 3].tangent, n));
    if (!(Length(t) > 0.5)) continue;
    const Vec3 p = Load3(FaceCorner(m, f, k));
    const double angle = ProjectedAngle(Sub(Load3(FaceCorner(m, f, (k + 1) % 3)), p),
                                        Sub(Load3(FaceCorner(m, f, (k + 2) % 3)), p), n);
    double* s = &sums[3 * static_cast<std::size_t>(group[c])];
    for (std::size_t i = 0; i < 3; ++i) s[i] += angle * t[i];
  }
  return sums;
}

}  // namespace

FrameMeshView FrameViewOf(const Mesh& mesh) {
  FrameMeshView view;
  view.mesh = ViewOf(mesh);
  view.nN = mesh.nN;
  view.flatN = mesh.flatN.data();
  view.flatFN = mesh.flatFN.empty() ? nullptr : mesh.flatFN.data();
  return view;
}

std::vector<double> CornerNormals(const FrameMeshView& view) {
  const MeshView& m = view.mesh;
  std::vector<double> normals(9 * static_cast<std::size_t>(m.nF));
  for (std::int32_t f = 0; f < m.nF; ++f) {
    const Vec3 p0 = Load3(FaceCorner(m, f, 0));
    Vec3 faceNormal = NormalizedOrSame(Cross(Sub(Load3(FaceCorner(m, f, 1)), p0), Sub(Load3(FaceCorner(m, f, 2)), p0)));
    if (!(Length(faceNormal) > 0.5) || !std::isfinite(Length(faceNormal))) faceNormal = {0.0, 0.0, 1.0};
    for (int c = 0; c < 3; ++c) {
      const std::size_t corner = 3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(c);
      Vec3 n = faceNormal;
      const std::int32_t i = view.flatFN != nullptr ? view.flatFN[corner] : -1;
      if (i >= 0 && i < view.nN) {
        const Vec3 given = NormalizedOrSame(Load3(view.flatN + 3 * static_cast<std::size_t>(i)));
        if (Length(given) > 0.5 && std::isfinite(Length(given))) n = given;
      }
      std::copy(n.begin(), n.end(), normals.begin() + static_cast<std::ptrdiff_t>(3 * corner));
    }
  }
  return normals;
}

CornerFrames ComputeCornerFrames(const FrameMeshView& view) {
  const MeshView& m = view.mesh;
  if (static_cast<std::int64_t>(m.nF) * 3 > std::numeric_limits<std::int32_t>::max()) {
    throw std::length_error("too many faces for tangent frames");
  }
  const std::size_t nC = 3 * static_cast<std::size_t>(m.nF);
  CornerFrames out;
  out.normals = CornerNormals(view);
  std::vector<FaceFrame> frames;
  const std::vector<std::int32_t> vertex = WeldCorners(m, out.normals, frames);
  const EdgeNeighbours edges = ShareEdges(vertex, frames);
  const VertexCorners byVertex = CornersByVertex(vertex, frames);
  std::vector<std::int32_t> group(nC, -1);
  std::vector<int> groupOrient;
  GroupWork work{vertex, frames, edges, group, groupOrient};
  GroupCorners(work, byVertex);
  const std::vector<double> sums = GroupSums(m, out.normals, frames, group, groupOrient.size());

  out.tangents.resize(4 * nC);
  for (std::size_t c = 0; c < nC; ++c) {
    // A corner of a shapeless face takes the frame of the vertex's first
    // grouped corner, if it has one.
    std::size_t from = c;
    if (group[c] < 0) {
      const std::size_t v = static_cast<std::size_t>(vertex[c]);
      if (byVertex.start[v] < byVertex.start[v + 1]) from = static_cast<std::size_t>(byVertex.list[static_cast<std::size_t>(byVertex.start[v])]);
    }
    const Vec3 n = Load3(&out.normals[3 * c]);
    Vec3 t = AnyTangent(n);
    double sign = 1.0;
    if (group[from] >= 0) {
      const std::size_t g = static_cast<std::size_t>(group[from]);
      const Vec3 sum = NormalizedOrSame(Load3(&sums[3 * g]));
      if (Length(sum) > 0.5 && std::isfinite(Length(sum))) t = sum;
      sign = groupOrient[g];
    }
    std::copy(t.begin(), t.end(), out.tangents.begin() + static_cast<std::ptrdiff_t>(4 * c));
    out.tangents[4 * c + 3] = sign;
  }
  return out;
}

}  // namespace texshift
