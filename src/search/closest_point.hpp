#pragma once
#include <cstdint>
#include <vector>

#include <memory>

#include "mesh/mesh_view.hpp"
#include "search/point_triangle.hpp"
#include "search/same_face_index.hpp"

namespace texshift {

// A bounding-volume hierarchy over a triangle mesh for exact closest-point
// queries. Built once, then shared read-only by any number of threads. The
// tree refers to the mesh's flat arrays, which must outlive it unchanged.
// Its contents are the tree library's and the file's own business.
struct ClosestPointTree {
  struct State;
  std::unique_ptr<State> state;

  ClosestPointTree();
  ClosestPointTree(const ClosestPointTree&) = delete;
  ClosestPointTree& operator=(const ClosestPointTree&) = delete;
  ~ClosestPointTree();
};

// The closest point of a mesh to a query point.
struct ClosestPoint {
  double sqrD = 0.0;        // squared Euclidean distance
  std::int32_t face = 0;    // index of the face holding `point`
  double point[3] = {0.0, 0.0, 0.0};
};

// How BuildClosestPointTree treats faces with the same corners: as one
// primitive (the answers are the same, and a stack of copies costs what one
// face does), or each as its own (the reference, for checks).
enum class SameCorners { Collapse, Keep };

// Builds `tree` (fresh) over `mesh`, which must have passed ValidateMesh with
// at least one face. Uses `threads` worker threads for the build (0: all).
// `sameFaces`, if given, must index `mesh` (BuildSameFaceIndex); otherwise
// one is made for the build and dropped. Throws std::runtime_error with the
// library's reason on failure, std::bad_alloc.
void BuildClosestPointTree(const MeshView& mesh, int threads, ClosestPointTree& tree,
                           SameCorners sameCorners = SameCorners::Collapse,
                           const SameFaceIndex* sameFaces = nullptr);

// How many primitives the tree holds: the faces, less those sharing the
// corners (in the same order) of a lower face when they were collapsed.
std::size_t TreePrimitives(const ClosestPointTree& tree);

// Closest point of the tree's mesh to p. `upperBound` may be any value known
// to be at least the true distance (not squared); infinity is always valid.
// Among faces at exactly the same distance the lowest index is reported. A
// query point that is not finite reports face 0 and a NaN distance. When
// `tested` is given, it is set to how many faces the search worked out the
// closest point of (a crowd of faces around p makes it large).
ClosestPoint QueryClosestPoint(const ClosestPointTree& tree, const double* p,
                               double upperBound, std::int64_t* tested = nullptr);

// QueryClosestPoint with a distance limit (≥ 0; infinity: none): returns
// false, leaving `best` alone, when the closest point's squared distance
// exceeds limit × limit (a point exactly at the limit is within); otherwise
// fills `best` with exactly what QueryClosestPoint reports. The search looks
// no farther than the limit, so a point with no face near costs little. A
// query point that is not finite is reported as QueryClosestPoint does (true,
// NaN distance). `upperBound` and `tested` as for QueryClosestPoint.
bool QueryClosestPointWithin(const ClosestPointTree& tree, const double* p, double upperBound,
                             double limit, ClosestPoint& best, std::int64_t* tested = nullptr);

// Fills `faces` (sorted ascending, no repeats) with every face whose exact
// distance from p is at most `radius`; faces slightly beyond it may be
// included too. Gives up and returns false as soon as more than `maxFaces`
// are found. p must be finite; `faces` may grow to 4 × maxFaces entries.
bool CollectFacesWithin(const ClosestPointTree& tree, const double* p, double radius,
                        std::size_t maxFaces, std::vector<std::int32_t>& faces);

// The same answer by testing every face; for checks, and as the fallback when
// the tree holds no usable face.
ClosestPoint ClosestPointBruteForce(const double* V, const std::int32_t* F, std::int32_t nF,
                                    const double* p);

}  // namespace texshift
