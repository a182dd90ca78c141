#include "transfer/dense_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace texshift {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The sphere of a search collected for a face is this much wider than the
// face needs, so that the faces after it (neighbours, mostly) fit in it too.
constexpr double kRoom = 2.0;

// Appends source face f with its plane and edges (as the candidate lanes
// work them out) to the candidates.
void AddCandidate(const Mesh& source, std::int32_t f, DenseSearch& d) {
  const double* P[3] = {FaceCorner(source, f, 0), FaceCorner(source, f, 1), FaceCorner(source, f, 2)};
  const double e1[3] = {P[1][0] - P[0][0], P[1][1] - P[0][1], P[1][2] - P[0][2]};
  const double e2[3] = {P[2][0] - P[0][0], P[2][1] - P[0][1], P[2][2] - P[0][2]};
  double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                 e1[0] * e2[1] - e1[1] * e2[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  bool usable = len > 0.0 && std::isfinite(len);
  double w[3][3] = {}, o[3] = {}, off = 0.0;
  if (usable) {
    for (double& c : n) c /= len;
    off = n[0] * P[0][0] + n[1] * P[0][1] + n[2] * P[0][2];
    for (int k = 0; k < 3 && usable; ++k) {
      const double* a = P[k];
      const double* b = P[(k + 1) % 3];
      const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const double m[3] = {n[1] * e[2] - n[2] * e[1], n[2] * e[0] - n[0] * e[2], n[0] * e[1] - n[1] * e[0]};
      const double ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
      usable = ml > 0.0 && std::isfinite(ml);
      for (int c = 0; c < 3; ++c) w[k][c] = -m[c] / ml;
      o[k] = w[k][0] * a[0] + w[k][1] * a[1] + w[k][2] * a[2];
      usable = usable && std::isfinite(o[k]);
    }
    usable = usable && std::isfinite(off);
  }
  d.face.push_back(f);
  d.usable.push_back(static_cast<unsigned char>(usable));
  d.nx.push_back(usable ? n[0] : 0.0);
  d.ny.push_back(usable ? n[1] : 0.0);
  d.nz.push_back(usable ? n[2] : 0.0);
  d.offset.push_back(usable ? off : 0.0);
  for (int k = 0; k < 3; ++k) {
    d.ex[k].push_back(usable ? w[k][0] : 0.0);
    d.ey[k].push_back(usable ? w[k][1] : 0.0);
    d.ez[k].push_back(usable ? w[k][2] : 0.0);
    d.eoffset[k].push_back(usable ? o[k] : kInf);
  }
  if (usable) {
    d.tinySlack = std::max(d.tinySlack, 1e-9 * std::fabs(off));
    for (int k = 0; k < 3; ++k) d.tinySlack = std::max(d.tinySlack, 1e-9 * std::fabs(o[k]));
  }
}

// Fills d.bound with every candidate's lower bound of its squared distance
// from X: the squared distance from the part of its plane on the inner side
// of one edge (the edge normal lies in the plane, so the plane distance and
// how far X lies beyond that edge add in squares), for the edge X lies
// farthest beyond. Returns the least of them.
__attribute__((target_clones("avx2", "default")))
double BoundsAt(DenseSearch& d, const double* X) {
  const std::size_t n = d.face.size();
  const double x = X[0], y = X[1], z = X[2];
  const double* __restrict nx = d.nx.data();
  const double* __restrict ny = d.ny.data();
  const double* __restrict nz = d.nz.data();
  const double* __restrict off = d.offset.data();
  const double* __restrict ex0 = d.ex[0].data();
  const double* __restrict ey0 = d.ey[0].data();
  const double* __restrict ez0 = d.ez[0].data();
  const double* __restrict eo0 = d.eoffset[0].data();
  const double* __restrict ex1 = d.ex[1].data();
  const double* __restrict ey1 = d.ey[1].data();
  const double* __restrict ez1 = d.ez[1].data();
  const double* __restrict eo1 = d.eoffset[1].data();
  const double* __restrict ex2 = d.ex[2].data();
  const double* __restrict ey2 = d.ey[2].data();
  const double* __restrict ez2 = d.ez[2].data();
  const double* __restrict eo2 = d.eoffset[2].data();
  double* __restrict bound = d.bound.data();
  // The arrays are distinct (the compiler cannot tell from local pointers).
#pragma GCC ivdep
  for (std::size_t c = 0; c < n; ++c) {
    const double h = nx[c] * x + ny[c] * y + nz[c] * z - off[c];
    const double g0 = ex0[c] * x + ey0[c] * y + ez0[c] * z - eo0[c];
    const double g1 = ex1[c] * x + ey1[c] * y + ez1[c] * z - eo1[c];
    const double g2 = ex2[c] * x + ey2[c] * y + ez2[c] * z - eo2[c];
    const double m01 = g0 > g1 ? g0 : g1;
    const double m2 = g2 > 0.0 ? g2 : 0.0;
    const double m = m01 > m2 ? m01 : m2;
    bound[c] = h * h + m * m;
  }
  // The least, in four running minima so that the loop runs in vectors.
  double lanes[4] = {kInf, kInf, kInf, kInf};
  std::size_t c = 0;
  for (; c + 4 <= n; c += 4) {
    for (int k = 0; k < 4; ++k) lanes[k] = bound[c + k] < lanes[k] ? bound[c + k] : lanes[k];
  }
  for (; c < n; ++c) lanes[0] = bound[c] < lanes[0] ? bound[c] : lanes[0];
  return std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
}

// The exact closest point of candidate c to X: fills `point`, returns the
// squared distance (the plane distance when X projects into the face).
double DistanceTo(const Mesh& source, const DenseSearch& d, std::size_t c, const double* X, double* point) {
  if (d.usable[c]) {
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      if (d.ex[k][c] * X[0] + d.ey[k][c] * X[1] + d.ez[k][c] * X[2] - d.eoffset[k][c] > 0.0) inside = false;
    }
    if (inside) {
      const double h = d.nx[c] * X[0] + d.ny[c] * X[1] + d.nz[c] * X[2] - d.offset[c];
      point[0] = X[0] - h * d.nx[c];
      point[1] = X[1] - h * d.ny[c];
      point[2] = X[2] - h * d.nz[c];
      return h * h;
    }
  }
  const std::int32_t f = d.face[c];
  return ClosestPointOnTriangle(X, FaceCorner(source, f, 0), FaceCorner(source, f, 1),
                                FaceCorner(source, f, 2), point);
}

// Squared distance from p to the bounding box of source face f.
double BoxDistance2(const Mesh& source, std::int32_t f, const double* p) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double a = FaceCorner(source, f, 0)[k], b = FaceCorner(source, f, 1)[k], c = FaceCorner(source, f, 2)[k];
    const double lo = std::min({a, b, c}), hi = std::max({a, b, c});
    const double gap = p[k] < lo ? lo - p[k] : (p[k] > hi ? p[k] - hi : 0.0);
    sum += gap * gap;
  }
  return sum;
}

}  // namespace

bool ClosestAmongDense(const Mesh& source, DenseSearch& d, const double* X, double within,
                       ClosestPoint& best) {
  const std::size_t n = d.face.size();
  if (n == 0) return false;
  const double least = BoundsAt(d, X);
  bool found = false;
  // Rounded up as the best distance is below, so that no candidate within
  // the limit is passed over.
  const double outer = within * (1.0 + 1e-9) + d.tinySlack;
  double limit = within < kInf ? outer * outer : kInf;
  auto consider = [&](std::size_t c) {
    double p[3];
    const double dist = DistanceTo(source, d, c, X, p);
    const std::int32_t f = d.face[c];
    if (!found ? dist <= kInf : (dist < best.sqrD || (dist == best.sqrD && f < best.face))) {
      found = true;
      best.sqrD = dist;
      best.face = f;
      std::copy(p, p + 3, best.point);
      // Rounded up a little, so that no candidate that ties is ruled out.
      const double reach = std::sqrt(dist) * (1.0 + 1e-9) + d.tinySlack;
      limit = std::min(limit, reach * reach);
    }
  };
  // The candidate with the least bound first: usually the answer, and its
  // distance rules out nearly all the others.
  // Both scans go a block at a time, skipping blocks with nothing to do.
  const double* bound = d.bound.data();
  constexpr std::size_t kBlock = 8;
  std::size_t first = n;
  for (std::size_t c0 = 0; c0 < n && first == n; c0 += kBlock) {
    const std::size_t e = std::min(n, c0 + kBlock);
    bool any = false;
    for (std::size_t c = c0; c < e; ++c) any |= bound[c] == least;
    for (std::size_t c = c0; any && c < e && first == n; ++c) {
      if (bound[c] == least) first = c;
    }
  }
  if (first < n) consider(first);
  for (std::size_t c0 = 0; c0 < n; c0 += kBlock) {
    const std::size_t e = std::min(n, c0 + kBlock);
    // A NaN bound rules nothing out.
    bool any = false;
    for (std::size_t c = c0; c < e; ++c) any |= !(bound[c] > limit);
    if (!any) continue;
    for (std::size_t c = c0; c < e; ++c) {
      if (c != first && !(bound[c] > limit)) consider(c);
    }
  }
  return found;
}

bool PrepareDenseSearch(const Mesh& source, const Mesh& target, const ClosestPointTree& tree,
                        std::int32_t j, DenseSearch& d) {
  const double* T[3] = {FaceCorner(target, j, 0), FaceCorner(target, j, 1), FaceCorner(target, j, 2)};
  double c[3], scale = 0.0;
  for (int k = 0; k < 3; ++k) {
    c[k] = (T[0][k] + T[1][k] + T[2][k]) / 3.0;
    for (const double* t : T) scale = std::max(scale, std::fabs(t[k]));
  }
  if (!std::isfinite(scale)) return false;
  double rho = 0.0;
  for (const double* t : T) {
    const double dx = t[0] - c[0], dy = t[1] - c[1], dz = t[2] - c[2];
    rho = std::max(rho, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  const double stray = 1e-6 * scale;
  // Any source face bounds the distance of every point of the face by its
  // largest corner distance (distance to a face is convex): the held set's
  // closest face to the centre, or the tree's.
  ClosestPoint near;
  if (!(d.radius >= 0.0 && ClosestAmongDense(source, d, c, kInf, near))) {
    near = QueryClosestPoint(tree, c, kInf);
  }
  if (!std::isfinite(near.sqrD)) return false;
  double farthest = 0.0, tmp[3];
  for (const double* t : T) {
    farthest = std::max(farthest, ClosestPointOnTriangle(t, FaceCorner(source, near.face, 0),
                                                         FaceCorner(source, near.face, 1),
                                                         FaceCorner(source, near.face, 2), tmp));
  }
  const double need = (std::sqrt(farthest) + stray + rho + stray) * (1.0 + 1e-9);
  if (!std::isfinite(need)) return false;
  const double dx = c[0] - d.center[0], dy = c[1] - d.center[1], dz = c[2] - d.center[2];
  if (d.radius >= 0.0 && std::sqrt(dx * dx + dy * dy + dz * dz) + need <= d.radius) {
    d.tinySlack = std::max(d.tinySlack, 1e-9 * scale);
    return d.crowded;
  }

  // A new set, for a wider sphere around this face's centre.
  d.radius = -1.0;
  d.face.clear();
  d.nx.clear();
  d.ny.clear();
  d.nz.clear();
  d.offset.clear();
  d.usable.clear();
  for (int k = 0; k < 3; ++k) {
    d.ex[k].clear();
    d.ey[k].clear();
    d.ez[k].clear();
    d.eoffset[k].clear();
  }
  const double radius = need * kRoom;
  std::copy(c, c + 3, d.center);
  d.radius = radius;
  d.crowded = false;
  if (!CollectFacesWithin(tree, c, radius, kMaxDenseCandidates, d.faces) || d.faces.empty()) {
    // Too many faces for a dense search: the faces whose spheres lie in this
    // one are left to the tree without collecting again.
    d.faces.clear();
    return false;
  }
  d.tinySlack = 1e-9 * std::max(scale, 1e-300);
  for (std::int32_t f : d.faces) AddCandidate(source, f, d);
  d.bound.resize(d.face.size());
  // Crowded when, at the centre, many candidates come as close as the
  // closest face by their boxes: the tree would test each of them in full,
  // at about twenty times the cost of one candidate's bounds here. A short
  // set is always cheaper here than a tree query.
  const ClosestPoint atCenter = QueryClosestPoint(tree, c, kInf);
  std::size_t close = 0;
  for (std::int32_t f : d.faces) close += BoxDistance2(source, f, c) <= atCenter.sqrD;
  d.crowded = d.face.size() <= 256 || (close >= 32 && 16 * close >= d.face.size());
  return d.crowded;
}

}  // namespace texshift
