#pragma once
// The candidate search of one target face: which source faces can hold the
// closest point of any point of the face, with lower bounds of their distance
// that rule most of them out at a given point, and the exact closest point
// among them. Built once per face, then asked for every point of the face
// that needs an answer (the face's samples, or the texels it covers).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh/mesh_view.hpp"
#include "search/closest_point.hpp"
#include "search/same_face_index.hpp"
#include "search/uv_frame.hpp"

namespace texshift {

// Beyond this many candidate source faces for one target face, its points
// are answered by the tree one by one instead.
constexpr std::size_t kMaxCandidates = 48;
static_assert(kMaxCandidates <= 64, "the candidate lanes keep one bit per candidate");

// Number of lower bounds kept per candidate: its plane from either side and
// its three edges.
constexpr int kBounds = 5;

// Source faces that may hold closest points for the samples of one target
// face. For each, five affine functions of a sample's weights (a0, a1, a2)
// that bound its distance from below, g(a) = a0·g[q][0] + a1·g[q][1] +
// a2·g[q][2]: the signed distance of the sample from the face's plane (either
// side) and from the lines of its three edges (outside). Bound 0 is the one
// that separates the face best from the target triangle. Stored field by field
// so the bounds run over all candidates in a tight loop.
struct FaceSearch {
  std::vector<std::int32_t> faces;  // scratch for the tree's range query
  // The part of a candidate that depends on the source face alone: its plane
  // and edge functions w·X - o. Neighbouring target faces share most of their
  // candidates, so the faces met lately are kept, slot f mod the table's size
  // for face f (sized on first use). The table holds faces of one source
  // mesh: a search is never reused for another.
  struct SourcePlanes {
    std::int32_t face = -1;
    bool usable = false;  // the normal and the edge normals are finite and not zero
    double w[kBounds][3], o[kBounds];
  };
  std::vector<SourcePlanes> recent;
  // The same-geometry twin of the face prepared last (-1: none): the next
  // face's twin is most often the face after or before it.
  std::int32_t lastTwin = -1;
  std::size_t count = 0;
  std::int32_t face[kMaxCandidates];
  double g[kBounds][3][kMaxCandidates];
  double slack[kBounds][kMaxCandidates];  // rounding allowance of each bound at a sample
  // A sample whose three weights all exceed this is closest to candidate 0:
  // every other candidate's bound rules it out there.
  double safeWeight = std::numeric_limits<double>::infinity();
  // Rounding allowance for distances and bounds at the face's scale.
  double tinySlack = 0.0;
  // Source UV frames, made when a candidate first wins for this face.
  UVFrame frame[kMaxCandidates];
  bool hasFrame[kMaxCandidates];
  // Each candidate's plane (unit normal, offset) and its edges' outward unit
  // normals within the plane with their offsets, for projecting onto it.
  struct Projection {
    bool usable;
    double normal[3], offset;
    double edge[3][3], edgeOffset[3];
  } projection[kMaxCandidates];
  // A lower bound of each candidate's distance from every sample of the
  // face, and the candidates in ascending order of it.
  double lowest[kMaxCandidates];
  std::uint8_t order[kMaxCandidates];
};

// The closest point of candidate i to X when X projects into its interior or
// onto its border: fills `point` with the projection and returns the squared
// plane distance. Returns NaN (and leaves `point` alone) otherwise.
inline double ProjectOnto(const FaceSearch& s, std::size_t i, const double* X, double* point) {
  const FaceSearch::Projection& pr = s.projection[i];
  if (!pr.usable) return std::numeric_limits<double>::quiet_NaN();
  for (int k = 0; k < 3; ++k) {
    const double* e = pr.edge[k];
    if (e[0] * X[0] + e[1] * X[1] + e[2] * X[2] - pr.edgeOffset[k] > 0.0) {
      return std::numeric_limits<double>::quiet_NaN();
    }
  }
  const double h = pr.normal[0] * X[0] + pr.normal[1] * X[1] + pr.normal[2] * X[2] - pr.offset;
  for (int k = 0; k < 3; ++k) point[k] = X[k] - h * pr.normal[k];
  return h * h;
}

// The exact closest point of candidate i to X: fills `point`, returns the
// squared distance.
inline double DistanceToCandidate(const MeshView& source, const FaceSearch& s, std::size_t i,
                                  const double* X, double* point) {
  const double projected = ProjectOnto(s, i, X, point);
  if (projected == projected) return projected;
  const std::int32_t f = s.face[i];
  return ClosestPointOnTriangle(X, FaceCorner(source, f, 0), FaceCorner(source, f, 1), FaceCorner(source, f, 2),
                                point);
}

// What PrepareFaceSearch made of a target face.
enum class FacePlan {
  Candidates,  // the candidate list is ready
  OneByOne,    // better answered sample by sample: corners not finite, or too many candidates
  Beyond,      // every point of the face lies farther than the distance limit from the source
};

// Prepares the candidate list for target face j: every source face that can
// be, for some sample of the face, at least as close as the closest face.
// With a distance limit (`limit` ≥ 0; infinity: none), first checks whether
// the whole face lies beyond it, by a search around its centre that looks no
// farther than the limit plus the face's radius; such a face gets no list.
// The list, when there is one, is the one an unlimited search makes.
// The points asked about later must lie on target face j (within a few float
// roundings of its coordinates); `search` is reused from face to face
// of one run, always with the same source mesh.
FacePlan PrepareFaceSearch(const MeshView& source, const MeshView& target, const ClosestPointTree& tree,
                           const SameFaceIndex& sameFaces, std::int32_t j, double limit,
                           FaceSearch& search);

// The exact closest point of sample X (weights a) among the candidates, with
// ties going to the lowest face index, as the full search would report it.
// First the candidate that X projects into, if any, trying `hint` first and
// then the others nearest first: its plane distance is usually the answer.
// Then every other candidate, nearest first, up to the first that lies beyond
// the best distance found; each is tested in full only when its bounds do not
// rule it out. Returns false when no candidate has a comparable distance; on
// success `hint` becomes the winner's position.
// X must lie on the face `s` was prepared for, a its barycentric weights there.
bool ClosestAmongCandidates(const MeshView& source, const FaceSearch& s, const double* X,
                            const double* a, std::size_t& hint, ClosestPoint& best);

}  // namespace texshift
