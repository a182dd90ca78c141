#pragma once
// The candidate search for target faces near stacks of distinct source faces
// (overlapping scan fragments: many near-coincident layers), too many for the
// candidate lanes of FaceSearch, where one tree query per point would visit
// every layer. All candidates are kept, field by field, with their planes and
// edges, and each point is tested against all of them in vector loops: lower
// bounds first, exact distances only where a bound does not rule a candidate
// out. The set is kept from face to face while the faces' search spheres lie
// inside the sphere it was collected for.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/mesh_view.hpp"
#include "search/closest_point.hpp"

namespace texshift {

// Most candidates a dense search holds; beyond, the points go to the tree.
constexpr std::size_t kMaxDenseCandidates = 16384;

// Candidate faces with their planes and edges, field by field.
struct DenseCandidates {
  // Per candidate: source face, unit normal and offset of its plane, and its
  // edges' outward unit normals within the plane with their offsets. A face
  // without a usable plane has zero normals and edge offsets of +inf (every
  // point then lies inside its edges), so its bounds never rule it out.
  std::vector<std::int32_t> face;
  std::vector<double> nx, ny, nz, offset;
  std::vector<double> ex[3], ey[3], ez[3], eoffset[3];
  // The same planes and edges in single precision, half the bytes to stream
  // through for each point: the bounds are worked out from these, less a
  // rounding allowance, wherever the numbers stay well within float range.
  std::vector<float> fnx, fny, fnz, foffset;
  std::vector<float> fex[3], fey[3], fez[3], feoffset[3];
  double largestOffset = 0.0;  // the largest finite |offset| of any plane or edge
  std::size_t seed = 0;        // the candidate that answered the last point
};

struct DenseSearch {
  std::vector<std::int32_t> faces;  // scratch for the tree's range query
  DenseCandidates all;  // every source face in the sphere
  // Of those, the ones that can be the closest to some point of the face last
  // prepared, when they are much fewer (narrowed): its points are tested
  // against these only.
  DenseCandidates near;
  bool narrowed = false;
  std::vector<std::uint8_t> keep;  // scratch: which candidates the narrowing keeps
  // The sphere the set was collected for; radius < 0 when there is none.
  double center[3] = {0.0, 0.0, 0.0};
  double radius = -1.0;
  // Rounding allowance of the bounds, at the scale of the set's geometry.
  double tinySlack = 0.0;
  // Whether the set is worth testing point by point: at the sphere's centre,
  // many candidates lie as close as its closest face by their bounding boxes,
  // so that the tree would visit them all for every point.
  bool crowded = false;
};

// Makes `dense` hold every source face that can be the closest to any point
// of target face j: keeps its set when the face's search sphere lies inside
// the one it was collected for, else collects a set for a sphere with room
// for the faces that follow. Returns true when the face's points are to be
// answered by ClosestAmongDense: the corners are finite, the set holds at
// most kMaxDenseCandidates faces and is crowded. Throws std::bad_alloc.
bool PrepareDenseSearch(const MeshView& source, const MeshView& target, const ClosestPointTree& tree,
                        std::int32_t j, DenseSearch& dense);

// The exact closest point of X among the candidates, ties going to the lowest
// face index: bit for bit the tree query's answer (QueryClosestPoint) when
// the closest face is among them. Candidates whose bounds put
// them beyond `limit` (infinity: none) are passed over, so when the closest
// point lies beyond it, `best` may be another candidate, also beyond it.
// Returns false when no candidate has a comparable distance. X must lie on
// the face the set was prepared for (within a few float roundings).
bool ClosestAmongDense(const MeshView& source, DenseSearch& dense, const double* X, double limit,
                       ClosestPoint& best);

}  // namespace texshift
