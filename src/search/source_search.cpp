#include "search/source_search.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include <omp.h>

#include "search/triangle_reach.hpp"

namespace texshift {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The tree query of the ladder's last rung: bounded by the previous point's
// distance plus the step from it, and by the distance to the face that held
// the previous answer (any face's distance bounds the closest one's). Either
// way the answer is exact: the bounds only narrow the search.
bool TreeAnswer(const SourceSearch& search, const MeshView& target, std::int32_t j, PointSearch& ps,
                const double* X, ClosestPoint& best) {
  const double dx = X[0] - ps.prev[0], dy = X[1] - ps.prev[1], dz = X[2] - ps.prev[2];
  double bound = ps.prevDistance + std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!std::isfinite(bound)) bound = kInf;
  if (ps.followNear && ps.near >= 0) bound = std::min(bound, DistanceBound(search.source, ps.near, X));
  std::int64_t tested = 0;
  const bool within = QueryClosestPointWithin(search.tree, X, bound, search.maxDistance, best, &tested);
  if (!ps.denseTried && tested > kCrowdedQuery) {
    ps.denseTried = true;
    ps.crowded = TryDenseSearch(search, target, j, ps);
  }
  return within;
}

}  // namespace

void StartSourceSearch(const MeshView& source, double maxDistance, SourceSearch& search) {
  // The source mesh never changes during a run, so one tree serves every
  // face, range, tile and output size. The index goes first: the tree takes
  // its groups of faces with the same corners from it.
  search.source = source;
  BuildSameFaceIndex(source, search.sameFaces);
  BuildClosestPointTree(source, omp_get_max_threads(), search.tree, SameCorners::Collapse, &search.sameFaces);
  search.maxDistance = maxDistance;
}

void BeginFacePoints(PointSearch& ps, bool shortList, bool crowded, bool denseTried) {
  ps.shortList = shortList;
  ps.nearTwin = false;
  ps.crowded = crowded;
  ps.denseTried = denseTried;
  ps.hint = 0;
  std::fill(ps.prev, ps.prev + 3, 0.0);
  ps.prevDistance = kInf;
}

bool TryDenseSearch(const SourceSearch& search, const MeshView& target, std::int32_t j, PointSearch& ps) {
  try {
    return PrepareDenseSearch(search.source, target, search.tree, j, ps.dense);
  } catch (const std::bad_alloc&) {
    ps.dense = DenseSearch{};  // without it, the tree answers
    return false;
  }
}

bool ClosestToPoint(const SourceSearch& search, const MeshView& target, std::int32_t j, PointSearch& ps,
                    const double* X, const double* a, ClosestPoint& best) {
  const MeshView& source = search.source;
  const double limit = search.maxDistance;
  const bool limited = limit < kInf;
  bool within;
  if (ps.nearTwin && ClosestNearTwin(source, ps.twin, X, best)) {
    within = !(limited && best.sqrD > limit * limit);
  } else if (ps.shortList && std::min({a[0], a[1], a[2]}) > ps.candidates.safeWeight) {
    // Deep inside the face: candidate 0 is the closest.
    best.face = ps.candidates.face[0];
    best.sqrD = DistanceToCandidate(source, ps.candidates, 0, X, best.point);
    ps.hint = 0;
    within = !(limited && best.sqrD > limit * limit);
  } else if ((ps.shortList && ClosestAmongCandidates(source, ps.candidates, X, a, ps.hint, best)) ||
             (ps.crowded && ClosestAmongDense(source, ps.dense, X, limit, best))) {
    within = !(limited && best.sqrD > limit * limit);
  } else {
    within = TreeAnswer(search, target, j, ps, X, best);
  }
  ps.prevDistance = within ? std::sqrt(best.sqrD) : kInf;
  if (!std::isfinite(ps.prevDistance)) ps.prevDistance = kInf;
  std::copy(X, X + 3, ps.prev);
  if (ps.followNear && within && std::isfinite(best.sqrD)) ps.near = best.face;
  return within;
}

bool TriangleBeyond(const SourceSearch& search, const double* const T[3]) {
  const double limit = search.maxDistance;
  if (!(limit < kInf)) return false;
  TriangleReach r;
  if (!ReachOf(T, r)) return false;
  ClosestPoint nearest;
  return !QueryClosestPointWithin(search.tree, r.centre, kInf, (limit + r.radius + 2.0 * r.stray) * (1.0 + 1e-9),
                                  nearest);
}

double DistanceBound(const MeshView& source, std::int32_t f, const double* X) {
  double p[3];
  const double d = ClosestPointOnTriangle(X, FaceCorner(source, f, 0), FaceCorner(source, f, 1),
                                          FaceCorner(source, f, 2), p);
  return std::isfinite(d) ? std::sqrt(d) * (1.0 + 1e-9) + 1e-300 : kInf;
}

}  // namespace texshift
