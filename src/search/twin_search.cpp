#include "search/twin_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "search/point_triangle.hpp"
#include "search/triangle_reach.hpp"

namespace texshift {

bool PrepareTwinSearch(const ClosestPointTree& tree, const double* const T[3], std::int32_t twin,
                       TwinSearch& ts) {
  ts.twin = twin;
  ts.faces.clear();
  TriangleReach r;
  if (!ReachOf(T, r)) return false;
  // A point of the face lies within the stray of the twin, so its closest
  // face lies within twice the stray of it, and within the radius and three
  // strays of the centre.
  const double radius = (r.radius + 3.0 * r.stray) * (1.0 + 1e-9);
  return CollectFacesWithin(tree, r.centre, radius, kMaxTwinFaces, ts.faces) && !ts.faces.empty();
}

bool ClosestNearTwin(const MeshView& source, const TwinSearch& ts, const double* X, ClosestPoint& best) {
  if (!std::isfinite(X[0]) || !std::isfinite(X[1]) || !std::isfinite(X[2])) return false;
  bool found = false;
  best.sqrD = std::numeric_limits<double>::infinity();
  // As the tree keeps a face: closer, or as close with a lower index.
  auto consider = [&](std::int32_t f) {
    double p[3];
    const double d = ClosestPointOnTriangle(X, FaceCorner(source, f, 0), FaceCorner(source, f, 1),
                                            FaceCorner(source, f, 2), p);
    if (!(d <= best.sqrD) || (found && d == best.sqrD && f > best.face)) return;
    found = true;
    best.sqrD = d;
    best.face = f;
    std::copy(p, p + 3, best.point);
  };
  consider(ts.twin);
  for (const std::int32_t f : ts.faces) {
    if (f == ts.twin) continue;
    // A face whose box is clearly farther than the best so far can neither
    // beat nor tie it (the tree's own test, with its margin for rounding).
    if (found && BoxSquaredDistance(X, FaceCorner(source, f, 0), FaceCorner(source, f, 1),
                                    FaceCorner(source, f, 2)) > best.sqrD * (1.0 + 1e-9)) {
      continue;
    }
    consider(f);
  }
  return found;
}

}  // namespace texshift
