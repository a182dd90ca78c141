#pragma once
// The search over the source surface that both methods stand on: one start
// (the corner index, then the tree over the source mesh, with the distance
// limit), and one per-point entry that answers the closest source point of a
// point of a target face, trying in turn what the face prepared: the safe
// weight of its candidate list, the list itself, the crowded-stack search,
// and last a tree query bounded by what the points before it found.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "mesh/mesh_view.hpp"
#include "search/closest_point.hpp"
#include "search/dense_search.hpp"
#include "search/face_search.hpp"
#include "search/same_face_index.hpp"
#include "search/twin_search.hpp"

namespace texshift {

// What every point of a run searches: the source mesh, the tree over it, its
// faces indexed by their corners, and the distance limit: a point whose
// closest source point lies farther than maxDistance (its squared distance
// exceeds maxDistance²) gets no answer, and no search looks farther than it
// plus the size of the target face it serves. Infinity: no limit.
struct SourceSearch {
  MeshView source;
  ClosestPointTree tree;
  SameFaceIndex sameFaces;
  double maxDistance = std::numeric_limits<double>::infinity();
};

// Builds `search` (fresh) over `source` (validated, at least one face): the
// corner index once, then the tree from it, on all OpenMP threads; the limit
// `maxDistance` (≥ 0; infinity: none). `source`'s arrays must outlive the
// search. Throws std::bad_alloc or std::runtime_error (tree build).
void StartSourceSearch(const MeshView& source, double maxDistance, SourceSearch& search);

// Faces a tree query may test before its target face is tried among a
// crowded set of candidates (a few hundred: far beyond what ordinary meshes
// need, and far below what a stack of layers costs).
constexpr std::int64_t kCrowdedQuery = 256;

// One thread's search state for the points of one target face at a time:
// what the face prepared (a candidate list, a crowded set) and the trail of
// the points before (whose distances bound the next point's search). The
// candidate list and the crowded set are reused from face to face.
struct PointSearch {
  FaceSearch candidates;
  DenseSearch dense;
  bool shortList = false;   // the candidate list answers the face's points
  // The face's same-geometry twin and the source faces near it answer them
  // (ClosestNearTwin).
  TwinSearch twin;
  bool nearTwin = false;
  bool crowded = false;     // the crowded set answers them
  bool denseTried = false;  // no further try of the crowded set for this face
  std::size_t hint = 0;     // the candidate that answered the last point
  // The last point asked and its distance from the source (infinity: none).
  double prev[3] = {0.0, 0.0, 0.0};
  double prevDistance = std::numeric_limits<double>::infinity();
  // With followNear, the source face of the last answer: its distance bounds
  // the next point's search too (texels come in rows, faces mostly beside
  // the one before). Kept across faces; -1: none.
  bool followNear = false;
  std::int32_t near = -1;
};

// Starts the points of a face in `ps`: how they are to be answered (a
// candidate list prepared by PrepareFaceSearch, a crowded set prepared by
// PrepareDenseSearch, whether the set may still be tried), no trail; not
// nearTwin (the caller sets it after).
void BeginFacePoints(PointSearch& ps, bool shortList, bool crowded, bool denseTried);

// PrepareDenseSearch for target face j into ps.dense; on std::bad_alloc the
// set is dropped (the tree answers instead) and false returned.
bool TryDenseSearch(const SourceSearch& search, const MeshView& target, std::int32_t j, PointSearch& ps);

// The exact closest point of the source to X, a point of target face j with
// barycentric weights a, through what `ps` holds for the face: the face
// QueryClosestPoint reports (ties to the lowest source face index), its
// point and distance bit for bit when the twin search, the crowded set or
// the tree answers, within rounding when the candidate list does (from the
// candidate's plane).
// Returns false when it lies beyond the search's distance limit (`best` then
// holds what the search found, if anything); X not finite gives face 0 and a
// NaN distance. Moves the trail on to X. A tree query that tests more than
// kCrowdedQuery faces tries the crowded set for the face's later points,
// unless ps.denseTried.
bool ClosestToPoint(const SourceSearch& search, const MeshView& target, std::int32_t j, PointSearch& ps,
                    const double* X, const double* a, ClosestPoint& best);

// Whether every point of triangle T (finite or not) lies farther than the
// search's distance limit from the source, certainly: no source face comes
// within the limit plus the triangle's radius of its centre (with a margin
// for the rounding of points worked out on it). False without a limit.
bool TriangleBeyond(const SourceSearch& search, const double* const T[3]);

// An upper bound of the distance from X to the closest source face: its
// distance to face f, rounded up a little so that rounding never puts the
// answer beyond it; infinity when that is not finite.
double DistanceBound(const MeshView& source, std::int32_t f, const double* X);

}  // namespace texshift
