#include "search/face_search.hpp"

#include <algorithm>
#include <cmath>

#include "search/triangle_reach.hpp"

namespace texshift {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using SourcePlanes = FaceSearch::SourcePlanes;

// Slots in the table of recent source faces: a few rings of target faces'
// candidates, about 0.7 MB a thread.
constexpr std::size_t kRecentFaces = 4096;

// Fills sp with source face f's plane and edge functions; sp.usable stays
// false for a face without a usable plane or edges.
void MakeSourcePlanes(const MeshView& source, std::int32_t f, SourcePlanes& sp) {
  sp.face = f;
  sp.usable = false;
  const double* P[3] = {FaceCorner(source, f, 0), FaceCorner(source, f, 1), FaceCorner(source, f, 2)};
  const double e1[3] = {P[1][0] - P[0][0], P[1][1] - P[0][1], P[1][2] - P[0][2]};
  const double e2[3] = {P[2][0] - P[0][0], P[2][1] - P[0][1], P[2][2] - P[0][2]};
  double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                 e1[0] * e2[1] - e1[1] * e2[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(len > 0.0) || !std::isfinite(len)) return;
  for (double& c : n) c /= len;

  // Functions w·X - o with |w| = 1, each at most the distance from X to the
  // face: the plane from either side, and the three edge half-planes (w =
  // inward normal of the edge within the plane, negated).
  double (&w)[kBounds][3] = sp.w;
  double (&o)[kBounds] = sp.o;
  for (int c = 0; c < 3; ++c) {
    w[0][c] = n[c];
    w[1][c] = -n[c];
  }
  o[0] = n[0] * P[0][0] + n[1] * P[0][1] + n[2] * P[0][2];
  o[1] = -o[0];
  for (int k = 0; k < 3; ++k) {
    const double* a = P[k];
    const double* b = P[(k + 1) % 3];
    const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    // n × e points into the triangle; its negation measures how far outside.
    double m[3] = {n[1] * e[2] - n[2] * e[1], n[2] * e[0] - n[0] * e[2], n[0] * e[1] - n[1] * e[0]};
    const double ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    if (!(ml > 0.0) || !std::isfinite(ml)) return;
    for (int c = 0; c < 3; ++c) w[2 + k][c] = -m[c] / ml;
    o[2 + k] = w[2 + k][0] * a[0] + w[2 + k][1] * a[1] + w[2 + k][2] * a[2];
  }
  sp.usable = true;
}

// Source face f's planes from the table of recent faces, made on a miss.
const SourcePlanes& PlanesOf(const MeshView& source, std::int32_t f, FaceSearch& s) {
  SourcePlanes& slot = s.recent[static_cast<std::size_t>(f) % kRecentFaces];
  if (slot.face != f) MakeSourcePlanes(source, f, slot);
  return slot;
}

// Fills candidate i with source face f for target triangle T and returns the
// least value over the triangle of its best bound. A face without a usable
// plane gets bounds that never exclude it.
double SetCandidate(const MeshView& source, std::int32_t f, const double* const T[3], double tinySlack,
                    std::size_t i, FaceSearch& s) {
  s.face[i] = f;
  s.hasFrame[i] = false;
  s.projection[i].usable = false;
  s.lowest[i] = -kInf;
  for (int q = 0; q < kBounds; ++q) {
    s.g[q][0][i] = s.g[q][1][i] = s.g[q][2][i] = -kInf;
    s.slack[q][i] = 0.0;
  }
  const SourcePlanes& sp = PlanesOf(source, f, s);
  if (!sp.usable) return -kInf;
  const double (&w)[kBounds][3] = sp.w;
  const double (&o)[kBounds] = sp.o;
  int bestFn = -1;
  double bestMin = -kInf, at[5][3];
  for (int q = 0; q < 5; ++q) {
    double lo = kInf;
    for (int i2 = 0; i2 < 3; ++i2) {
      at[q][i2] = w[q][0] * T[i2][0] + w[q][1] * T[i2][1] + w[q][2] * T[i2][2] - o[q];
      lo = std::min(lo, at[q][i2]);
    }
    if (lo > bestMin) {
      bestMin = lo;
      bestFn = q;
    }
  }
  {
    // Every normal is finite here: keep the plane and edges for projection.
    FaceSearch::Projection& pr = s.projection[i];
    pr.usable = std::isfinite(o[0]) && std::isfinite(o[2]) && std::isfinite(o[3]) &&
                std::isfinite(o[4]);
    for (int c = 0; c < 3; ++c) {
      pr.normal[c] = w[0][c];
      for (int k = 0; k < 3; ++k) pr.edge[k][c] = w[2 + k][c];
    }
    pr.offset = o[0];
    for (int k = 0; k < 3; ++k) pr.edgeOffset[k] = o[2 + k];
  }
  if (bestFn < 0) return -kInf;
  for (int q = 0, slot = 1; q < kBounds; ++q) {
    if (!std::isfinite(o[q])) continue;  // stays -inf: never excludes
    const int to = q == bestFn ? 0 : slot++;
    for (int c = 0; c < 3; ++c) s.g[to][c][i] = at[q][c];
    // The sample weights are floats that sum to 1 only within a few
    // roundings, which shifts an interpolated bound by up to that much of
    // its offset.
    s.slack[to][i] = 1e-6 * std::fabs(o[q]) + tinySlack;
  }
  if (!std::isfinite(o[bestFn])) return -kInf;
  // At a sample, the best bound is its weights' mix of the corner values; the
  // weights sum to 1 within 1e-6, which the slack also allows for.
  const double mixed = bestMin >= 0.0 ? bestMin * (1.0 - 1e-6) : bestMin * (1.0 + 1e-6);
  s.lowest[i] = mixed - s.slack[0][i] - tinySlack;
  return bestMin;
}

// Whether candidate i is certainly farther than `dist` from the sample with
// weights a: one of its bounds exceeds it. The best bound is tried first.
inline bool RuledOut(const FaceSearch& s, std::size_t i, const double* a, double dist) {
  for (int q = 0; q < kBounds; ++q) {
    if (a[0] * s.g[q][0][i] + a[1] * s.g[q][1][i] + a[2] * s.g[q][2][i] > dist + s.slack[q][i]) {
      return true;
    }
  }
  return false;
}

// The order in which the points try the candidates: nearest first, so a
// point stops at the first one that lies beyond its best distance.
void OrderCandidates(FaceSearch& search) {
  for (std::size_t i = 0; i < search.count; ++i) {
    std::size_t k = i;
    for (; k > 0 && search.lowest[search.order[k - 1]] > search.lowest[i]; --k) {
      search.order[k] = search.order[k - 1];
    }
    search.order[k] = static_cast<std::uint8_t>(i);
  }
}

// A bound that is non-negative at the three corners grows at least in
// proportion to the smallest sample weight; the weight beyond which every
// other candidate is ruled out by one of its bounds and candidate 0 wins.
// Several bounds may be zero at a shared corner or edge; the one that rises
// fastest inside the triangle rules out the most.
double SafeWeight(const FaceSearch& search, double reach, double tinySlack) {
  double safe = 0.0;
  for (std::size_t i = 1; i < search.count && safe < kInf; ++i) {
    double weight = kInf;
    for (int q = 0; q < kBounds; ++q) {
      const double g0 = search.g[q][0][i], g1 = search.g[q][1][i], g2 = search.g[q][2][i];
      const double lo = std::min({g0, g1, g2});
      const double sum = std::max(g0, 0.0) + std::max(g1, 0.0) + std::max(g2, 0.0);
      if (lo >= -tinySlack && sum > 0.0) {
        weight = std::min(weight, (reach + search.slack[q][i] + 2.0 * tinySlack) / sum);
      }
    }
    safe = std::max(safe, weight);
  }
  return safe;
}

// The first candidate of target triangle T and a bound of every point's
// distance from its closest face. Distance to one source face is convex over
// the triangle, so any source face bounds the distance of every point by its
// largest corner distance: no point's closest face lies farther than that. A
// source face with the very corners of the triangle gives 0; otherwise the
// centroid's closest face gives a tight bound.
FacePlan FirstCandidate(const MeshView& source, const ClosestPointTree& tree, const SameFaceIndex& sameFaces,
                        const double* const T[3], std::int32_t j, const TriangleReach& r, double limit,
                        std::int32_t& lastTwin, std::int32_t& first, double& bound) {
  first = FindSameFace(sameFaces, source, T, {j, lastTwin >= 0 ? lastTwin + 1 : -1, lastTwin - 1});
  lastTwin = first;
  bound = r.stray;
  if (first >= 0) return FacePlan::Candidates;
  // Every point lies within radius + stray of the centre: when no source face
  // comes within the limit plus that (and a margin for rounding), every point
  // is certainly farther than the limit.
  const double reach = limit < kInf ? (limit + r.radius + 2.0 * r.stray) * (1.0 + 1e-9) : kInf;
  ClosestPoint nearest;
  if (!QueryClosestPointWithin(tree, r.centre, kInf, reach, nearest)) return FacePlan::Beyond;
  if (!std::isfinite(nearest.sqrD)) return FacePlan::OneByOne;
  first = nearest.face;
  const double* S[3] = {FaceCorner(source, first, 0), FaceCorner(source, first, 1), FaceCorner(source, first, 2)};
  double farthest = 0.0, tmp[3];
  for (int m = 0; m < 3; ++m) farthest = std::max(farthest, ClosestPointOnTriangle(T[m], S[0], S[1], S[2], tmp));
  bound = std::sqrt(farthest) + r.stray;
  return std::isfinite(bound) ? FacePlan::Candidates : FacePlan::OneByOne;
}

}  // namespace

FacePlan PrepareFaceSearch(const MeshView& source, const MeshView& target, const ClosestPointTree& tree,
                           const SameFaceIndex& sameFaces, std::int32_t j, double limit,
                           FaceSearch& search) {
  const double* T[3] = {FaceCorner(target, j, 0), FaceCorner(target, j, 1), FaceCorner(target, j, 2)};
  TriangleReach r;
  if (!ReachOf(T, r)) return FacePlan::OneByOne;
  std::int32_t first = -1;
  double bound = 0.0;
  const FacePlan plan = FirstCandidate(source, tree, sameFaces, T, j, r, limit, search.lastTwin, first, bound);
  if (plan != FacePlan::Candidates) return plan;

  // A point's closest face is within `bound` of the point, so within
  // bound + radius + stray of the centroid.
  if (!CollectFacesWithin(tree, r.centre, (bound + r.radius + r.stray) * (1.0 + 1e-9), kMaxCandidates,
                          search.faces) ||
      search.faces.empty()) {
    return FacePlan::OneByOne;
  }
  // That face goes first: it is the likeliest winner.
  // Every point is within `reach` of it; a face whose best bound exceeds
  // that all over the triangle can hold no point's closest point.
  const double tinySlack = 1e-9 * std::max(r.scale, 1e-300);
  search.tinySlack = tinySlack;
  if (search.recent.empty()) search.recent.resize(kRecentFaces);
  const double reach = bound * (1.0 + 1e-6) + tinySlack;
  search.count = 0;
  SetCandidate(source, first, T, tinySlack, search.count++, search);
  for (std::int32_t f : search.faces) {
    if (f == first) continue;
    const std::size_t i = search.count;
    if (!(SetCandidate(source, f, T, tinySlack, i, search) > reach + search.slack[0][i])) {
      ++search.count;
    }
  }
  OrderCandidates(search);
  search.safeWeight = SafeWeight(search, reach, tinySlack);
  return FacePlan::Candidates;
}

bool ClosestAmongCandidates(const MeshView& source, const FaceSearch& s, const double* X,
                            const double* a, std::size_t& hint, ClosestPoint& best) {
  best.sqrD = kInf;
  bool found = false;
  double bestDist = kInf;
  std::size_t winner = hint, projected = s.count;
  auto consider = [&](std::size_t i, double d, const double* p) {
    const std::int32_t f = s.face[i];
    if (!found ? d <= kInf : (d < best.sqrD || (d == best.sqrD && f < best.face))) {
      found = true;
      best.sqrD = d;
      best.face = f;
      std::copy(p, p + 3, best.point);
      // Rounded up a little, so that no face that ties is ruled out.
      bestDist = std::sqrt(d) * (1.0 + 1e-9);
      winner = i;
    }
  };
  for (std::size_t n = 0; n <= s.count; ++n) {
    const std::size_t i = n == 0 ? hint : s.order[n - 1];
    if (n > 0 && i == hint) continue;
    double p[3];
    const double d = ProjectOnto(s, i, X, p);
    if (d == d) {
      consider(i, d, p);
      projected = i;
      break;
    }
  }
  for (std::size_t n = 0; n <= s.count; ++n) {
    const std::size_t i = n == 0 ? hint : s.order[n - 1];
    if ((n > 0 && i == hint) || i == projected) continue;
    if (found) {
      if (n > 0 && s.lowest[i] > bestDist) break;
      if (RuledOut(s, i, a, bestDist)) continue;
    }
    double p[3];
    consider(i, DistanceToCandidate(source, s, i, X, p), p);
  }
  hint = winner;
  return found;
}

}  // namespace texshift
