#pragma once
// The search for the points of a target face with a same-geometry twin (a
// source face with its very corners): each point lies on the twin, within
// rounding, and only the few source faces near the twin can tie or beat it
// there (neighbours at a shared edge or corner, faces that cut through it,
// copies of it). One collection of those faces per target face, then each
// point is answered among them exactly as the tree answers it.
#include <cstdint>
#include <vector>

#include "mesh/mesh_view.hpp"
#include "search/closest_point.hpp"

namespace texshift {

// Most source faces a twin search holds; beyond, the tree answers.
constexpr std::size_t kMaxTwinFaces = 48;

struct TwinSearch {
  std::int32_t twin = -1;            // the lowest source face with the target face's corners
  std::vector<std::int32_t> faces;  // every source face that can be closest to a point of the face
};

// Prepares `ts` for target triangle T whose twin is source face `twin`
// (FindSameFace): collects every source face within the triangle's sphere
// (widened by the stray of points worked out on it). Returns false when the
// corners are not finite or more than kMaxTwinFaces faces lie there.
// `ts.faces` may grow to 4 × kMaxTwinFaces entries.
bool PrepareTwinSearch(const ClosestPointTree& tree, const double* const T[3], std::int32_t twin,
                       TwinSearch& ts);

// The exact closest source point to X, a point of the face `ts` was prepared
// for: bit for bit what QueryClosestPoint reports (ties to the lowest face
// index), the twin's distance first, then each face near it that its
// bounding box does not put farther away. Returns false when no face has a
// comparable distance (X not finite).
bool ClosestNearTwin(const MeshView& source, const TwinSearch& ts, const double* X, ClosestPoint& best);

}  // namespace texshift
