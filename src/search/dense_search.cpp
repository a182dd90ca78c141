#include "search/dense_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "search/triangle_reach.hpp"

namespace texshift {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The sphere of a search collected for a face is this much wider than the
// face needs, so that the faces after it (neighbours, mostly) fit in it too.
constexpr double kRoom = 2.0;

// Appends source face f with its plane and edges (as the candidate lanes
// work them out) to the candidates; raises `tinySlack` to their scale.
void AddCandidate(const MeshView& source, std::int32_t f, DenseCandidates& d, double& tinySlack) {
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
  const std::size_t c = d.face.size() - 1;
  d.fnx.push_back(static_cast<float>(d.nx[c]));
  d.fny.push_back(static_cast<float>(d.ny[c]));
  d.fnz.push_back(static_cast<float>(d.nz[c]));
  d.foffset.push_back(static_cast<float>(d.offset[c]));
  for (int k = 0; k < 3; ++k) {
    d.fex[k].push_back(static_cast<float>(d.ex[k][c]));
    d.fey[k].push_back(static_cast<float>(d.ey[k][c]));
    d.fez[k].push_back(static_cast<float>(d.ez[k][c]));
    d.feoffset[k].push_back(static_cast<float>(d.eoffset[k][c]));
  }
  if (usable) {
    tinySlack = std::max(tinySlack, 1e-9 * std::fabs(off));
    d.largestOffset = std::max(d.largestOffset, std::fabs(off));
    for (int k = 0; k < 3; ++k) {
      tinySlack = std::max(tinySlack, 1e-9 * std::fabs(o[k]));
      d.largestOffset = std::max(d.largestOffset, std::fabs(o[k]));
    }
  }
}

// Appends candidate c of `from` to `to`, fields as they are.
void CopyCandidate(const DenseCandidates& from, std::size_t c, DenseCandidates& to) {
  to.face.push_back(from.face[c]);
  for (auto field : {&DenseCandidates::nx, &DenseCandidates::ny, &DenseCandidates::nz, &DenseCandidates::offset}) {
    (to.*field).push_back((from.*field)[c]);
  }
  for (auto field : {&DenseCandidates::fnx, &DenseCandidates::fny, &DenseCandidates::fnz, &DenseCandidates::foffset}) {
    (to.*field).push_back((from.*field)[c]);
  }
  for (int k = 0; k < 3; ++k) {
    for (auto field : {&DenseCandidates::ex, &DenseCandidates::ey, &DenseCandidates::ez, &DenseCandidates::eoffset}) {
      (to.*field)[k].push_back((from.*field)[k][c]);
    }
    for (auto field :
         {&DenseCandidates::fex, &DenseCandidates::fey, &DenseCandidates::fez, &DenseCandidates::feoffset}) {
      (to.*field)[k].push_back((from.*field)[k][c]);
    }
  }
  to.largestOffset = from.largestOffset;
}

// Candidates are bounded a chunk at a time (the chunk's bounds stay in the
// first-level cache) and only then compared with the best distance so far.
constexpr std::size_t kChunk = 256;

// The fields of one precision, in the order the bounds use them.
template <typename T>
struct BoundFields {
  const T* n[4];     // plane normal x, y, z and offset
  const T* e[3][4];  // each edge's in-plane normal x, y, z and offset
};

template <typename T>
BoundFields<T> FieldsOf(const std::vector<T>& nx, const std::vector<T>& ny, const std::vector<T>& nz,
                        const std::vector<T>& offset, const std::vector<T>* ex, const std::vector<T>* ey,
                        const std::vector<T>* ez, const std::vector<T>* eoffset) {
  BoundFields<T> f;
  f.n[0] = nx.data();
  f.n[1] = ny.data();
  f.n[2] = nz.data();
  f.n[3] = offset.data();
  for (int k = 0; k < 3; ++k) {
    f.e[k][0] = ex[k].data();
    f.e[k][1] = ey[k].data();
    f.e[k][2] = ez[k].data();
    f.e[k][3] = eoffset[k].data();
  }
  return f;
}

// Fills out[0 … count) with the lower bounds of the squared distances from X
// of candidates c0 … c0 + count - 1: the squared distance from the part of
// the candidate's plane on the inner side of one edge (the edge normal lies
// in the plane, so the plane distance and how far X lies beyond that edge
// add in squares), for the edge X lies farthest beyond. Each distance is
// first moved `slack` towards zero, the sum shrunk by the factor `shrink`
// and lowered by `floor`: the allowances for the rounding of the working
// precision. A NaN bound is given as -infinity. Returns the least bound.
template <typename T>
inline __attribute__((always_inline)) T ChunkBounds(const BoundFields<T>& f, std::size_t c0, std::size_t count,
                                                    const T* X, T slack, T shrink, T floor, T* __restrict out) {
  const T x = X[0], y = X[1], z = X[2];
  const T* __restrict nx = f.n[0] + c0;
  const T* __restrict ny = f.n[1] + c0;
  const T* __restrict nz = f.n[2] + c0;
  const T* __restrict off = f.n[3] + c0;
  const T* __restrict ex0 = f.e[0][0] + c0;
  const T* __restrict ey0 = f.e[0][1] + c0;
  const T* __restrict ez0 = f.e[0][2] + c0;
  const T* __restrict eo0 = f.e[0][3] + c0;
  const T* __restrict ex1 = f.e[1][0] + c0;
  const T* __restrict ey1 = f.e[1][1] + c0;
  const T* __restrict ez1 = f.e[1][2] + c0;
  const T* __restrict eo1 = f.e[1][3] + c0;
  const T* __restrict ex2 = f.e[2][0] + c0;
  const T* __restrict ey2 = f.e[2][1] + c0;
  const T* __restrict ez2 = f.e[2][2] + c0;
  const T* __restrict eo2 = f.e[2][3] + c0;
  const T zero = 0;
  T least = std::numeric_limits<T>::infinity();
  // The arrays are distinct (the compiler cannot tell from local pointers).
#pragma GCC ivdep
  for (std::size_t c = 0; c < count; ++c) {
    const T h = nx[c] * x + ny[c] * y + nz[c] * z - off[c];
    const T g0 = ex0[c] * x + ey0[c] * y + ez0[c] * z - eo0[c];
    const T g1 = ex1[c] * x + ey1[c] * y + ez1[c] * z - eo1[c];
    const T g2 = ex2[c] * x + ey2[c] * y + ez2[c] * z - eo2[c];
    const T m01 = g0 > g1 ? g0 : g1;
    const T m2 = g2 > zero ? g2 : zero;
    const T m = m01 > m2 ? m01 : m2;
    const T ah = (h < zero ? -h : h) - slack;
    const T hl = ah > zero ? ah : zero;
    const T ml0 = m - slack;
    const T ml = ml0 > zero ? ml0 : zero;
    const T b = (hl * hl + ml * ml) * shrink - floor;
    // A NaN bound rules nothing out: it is made -infinity.
    out[c] = b == b ? b : -std::numeric_limits<T>::infinity();
  }
  // The least, in running minima a vector wide, so that the loop vectorises.
  constexpr int kLanes = 32 / sizeof(T);
  T lanes[kLanes];
  for (T& l : lanes) l = least;
  std::size_t c = 0;
  for (; c + kLanes <= count; c += kLanes) {
    for (int k = 0; k < kLanes; ++k) lanes[k] = out[c + k] < lanes[k] ? out[c + k] : lanes[k];
  }
  for (; c < count; ++c) least = out[c] < least ? out[c] : least;
  for (const T l : lanes) least = l < least ? l : least;
  return least;
}

__attribute__((target_clones("avx2", "default")))
float FloatChunkBounds(const BoundFields<float>& f, std::size_t c0, std::size_t count, const float* X,
                       float slack, float* out) {
  // Sums and squares round by a few units in the last place (shrink), and
  // squares too small for a normal float by an absolute amount (floor).
  return ChunkBounds<float>(f, c0, count, X, slack, 0.999999f, 1.5e-44f, out);
}

__attribute__((target_clones("avx2", "default")))
double DoubleChunkBounds(const BoundFields<double>& f, std::size_t c0, std::size_t count, const double* X,
                         double* out) {
  // Rounding is allowed for by the slack on the other side, the limit.
  return ChunkBounds<double>(f, c0, count, X, 0.0, 1.0, 0.0, out);
}

// `limit` rounded up to a float: no bound at or below it is ruled out.
float RoundedUp(double limit) {
  const float f = static_cast<float>(limit);
  return static_cast<double>(f) < limit ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

// The exact closest point of candidate c to X: fills `point`, returns the
// squared distance.
double DistanceTo(const MeshView& source, const DenseCandidates& d, std::size_t c, const double* X, double* point) {
  // Worked out exactly as the tree query works it out, so that a point gets
  // the same answer, to the last bit, whichever of the two searches it goes
  // to (which one does can depend on the faces a thread saw before).
  const std::int32_t f = d.face[c];
  return ClosestPointOnTriangle(X, FaceCorner(source, f, 0), FaceCorner(source, f, 1),
                                FaceCorner(source, f, 2), point);
}

// ClosestAmongDense among candidates `d`, with the rounding allowance
// `tinySlack` of their set.
bool ClosestAmongSet(const MeshView& source, DenseCandidates& d, double tinySlack, const double* X,
                     double within, ClosestPoint& best) {
  const std::size_t n = d.face.size();
  if (n == 0) return false;
  bool found = false;
  std::size_t answer = 0;
  // Rounded up as the best distance is below, so that no candidate within
  // the limit is passed over.
  const double outer = within * (1.0 + 1e-9) + tinySlack;
  double limit = within < kInf ? outer * outer : kInf;
  auto consider = [&](std::size_t c) {
    double p[3];
    const double dist = DistanceTo(source, d, c, X, p);
    const std::int32_t f = d.face[c];
    if (!found ? dist <= kInf : (dist < best.sqrD || (dist == best.sqrD && f < best.face))) {
      found = true;
      answer = c;
      best.sqrD = dist;
      best.face = f;
      std::copy(p, p + 3, best.point);
      // Rounded up a little, so that no candidate that ties is ruled out.
      const double reach = std::sqrt(dist) * (1.0 + 1e-9) + tinySlack;
      limit = std::min(limit, reach * reach);
    }
  };
  // The last point's answer first: the points come face by face, so it is
  // usually this one's too, and its distance rules out nearly all the others.
  // Which candidate goes first changes only how many are ruled out, not the
  // answer: every candidate whose bound does not exceed the best distance
  // found (plus slack) is tested exactly.
  const std::size_t seed = d.seed < n ? d.seed : 0;
  consider(seed);
  // Single precision while the sums stay far inside its range: the rounding
  // allowance, from the magnitudes of X and of the offsets, is more than
  // twice the worst rounding of the plane and edge distances.
  const double magnitude = std::fabs(X[0]) + std::fabs(X[1]) + std::fabs(X[2]) + d.largestOffset;
  const bool single = magnitude < 1e15;
  const float Xf[3] = {static_cast<float>(X[0]), static_cast<float>(X[1]), static_cast<float>(X[2])};
  const float slack = static_cast<float>(1e-6 * magnitude);
  const BoundFields<float> ff = single ? FieldsOf(d.fnx, d.fny, d.fnz, d.foffset, d.fex, d.fey, d.fez, d.feoffset)
                                       : BoundFields<float>{};
  const BoundFields<double> fd = single ? BoundFields<double>{}
                                        : FieldsOf(d.nx, d.ny, d.nz, d.offset, d.ex, d.ey, d.ez, d.eoffset);
  alignas(64) float boundF[kChunk];
  alignas(64) double boundD[kChunk];
  for (std::size_t c0 = 0; c0 < n; c0 += kChunk) {
    const std::size_t count = std::min(kChunk, n - c0);
    if (single) {
      const float least = FloatChunkBounds(ff, c0, count, Xf, slack, boundF);
      float limitF = RoundedUp(limit);
      if (least > limitF) continue;
      for (std::size_t k = 0; k < count; ++k) {
        // A NaN bound rules nothing out.
        if (!(boundF[k] > limitF) && c0 + k != seed) {
          consider(c0 + k);
          limitF = RoundedUp(limit);
        }
      }
    } else {
      const double least = DoubleChunkBounds(fd, c0, count, X, boundD);
      if (least > limit) continue;
      for (std::size_t k = 0; k < count; ++k) {
        if (!(boundD[k] > limit) && c0 + k != seed) consider(c0 + k);
      }
    }
  }
  d.seed = answer;
  return found;
}

}  // namespace

bool ClosestAmongDense(const MeshView& source, DenseSearch& d, const double* X, double within,
                       ClosestPoint& best) {
  return ClosestAmongSet(source, d.narrowed ? d.near : d.all, d.tinySlack, X, within, best);
}

namespace {

// Empties candidates `d`, keeping the lists' memory for the next ones.
void ClearCandidates(DenseCandidates& d) {
  d.face.clear();
  for (std::vector<double>* v : {&d.nx, &d.ny, &d.nz, &d.offset}) v->clear();
  for (std::vector<float>* v : {&d.fnx, &d.fny, &d.fnz, &d.foffset}) v->clear();
  for (int k = 0; k < 3; ++k) {
    for (std::vector<double>* v : {&d.ex[k], &d.ey[k], &d.ez[k], &d.eoffset[k]}) v->clear();
    for (std::vector<float>* v : {&d.fex[k], &d.fey[k], &d.fez[k], &d.feoffset[k]}) v->clear();
  }
  d.largestOffset = 0.0;
  d.seed = 0;
}

// Empties the set, keeping the lists' memory for the next one.
void ClearDense(DenseSearch& d) {
  d.radius = -1.0;
  ClearCandidates(d.all);
  ClearCandidates(d.near);
  d.narrowed = false;
}

// How far from the triangle's centre the closest face of any of its points
// can lie: any source face bounds the distance of every point of the face by
// its largest corner distance (distance to a face is convex), here the held
// set's closest face to the centre, or the tree's. Not finite when unknown.
// `corner` gets the squared distance of each corner from that face.
double NeededRadius(const MeshView& source, const ClosestPointTree& tree, const double* const T[3],
                    const TriangleReach& r, DenseSearch& d, double* corner) {
  ClosestPoint near;
  if (!(d.radius >= 0.0 && ClosestAmongSet(source, d.all, d.tinySlack, r.centre, kInf, near))) {
    near = QueryClosestPoint(tree, r.centre, kInf);
  }
  if (!std::isfinite(near.sqrD)) return kInf;
  double farthest = 0.0, tmp[3];
  for (int m = 0; m < 3; ++m) {
    corner[m] = ClosestPointOnTriangle(T[m], FaceCorner(source, near.face, 0), FaceCorner(source, near.face, 1),
                                       FaceCorner(source, near.face, 2), tmp);
    farthest = std::max(farthest, corner[m]);
  }
  return (std::sqrt(farthest) + r.stray + r.radius + r.stray) * (1.0 + 1e-9);
}

// Keeps in d.near the candidates that can be the closest to some point of
// triangle T, when they are much fewer than the whole set. Over the triangle
// (and the stray of its points) the distance to the face that answered the
// centre is at most the weights' mix of its corner distances (`corner`,
// squared) plus the stray, since distance to a face is convex; a candidate's
// signed plane distance is the same mix of its corner values, give or take
// the stray. A candidate whose plane distance, of one sign, exceeds that
// face's distance at all three corners by more than twice the stray (and
// rounding) is farther than that face from every point of the triangle: on a
// stack of layers, nearly all of them.
void Narrow(const double* const T[3], const TriangleReach& r, const double* corner, DenseSearch& d) {
  d.narrowed = false;
  ClearCandidates(d.near);
  const DenseCandidates& all = d.all;
  const std::size_t n = all.face.size();
  double reach[3];
  for (int m = 0; m < 3; ++m) reach[m] = std::sqrt(corner[m]) * (1.0 + 1e-9);
  const double slack = 2.0 * r.stray + d.tinySlack + 1e-9 * (3.0 * r.scale + all.largestOffset);
  if (!(std::isfinite(reach[0] + reach[1] + reach[2]) && std::isfinite(slack))) return;
  d.keep.resize(n);
  std::uint8_t* __restrict keep = d.keep.data();
  // Whether candidate c's plane lies farther than `reach` from every corner
  // by more than the slack, on its outer side (sign 1) or its inner side
  // (sign -1). The flags are kept, so the list is made without working
  // them out again.
  const auto apart = [&](const double* wx, const double* wy, const double* wz, const double* o, std::size_t c,
                         double sign) {
    double least = kInf;
    for (int m = 0; m < 3; ++m) {
      const double h = sign * (wx[c] * T[m][0] + wy[c] * T[m][1] + wz[c] * T[m][2] - o[c]);
      least = std::min(least, h - reach[m]);
    }
    return least > slack;  // a NaN leaves the candidate in
  };
  std::size_t kept = 0;
  for (std::size_t c = 0; c < n; ++c) {
    const bool out = apart(all.nx.data(), all.ny.data(), all.nz.data(), all.offset.data(), c, 1.0) ||
                     apart(all.nx.data(), all.ny.data(), all.nz.data(), all.offset.data(), c, -1.0);
    keep[c] = out ? 0 : 1;
    kept += out ? 0 : 1;
  }
  // Worth a list of its own only when it is much shorter.
  if (4 * kept > n) return;
  for (std::size_t c = 0; c < n; ++c) {
    if (keep[c] != 0) CopyCandidate(all, c, d.near);
  }
  d.narrowed = true;
}

}  // namespace

bool PrepareDenseSearch(const MeshView& source, const MeshView& target, const ClosestPointTree& tree,
                        std::int32_t j, DenseSearch& d) {
  const double* T[3] = {FaceCorner(target, j, 0), FaceCorner(target, j, 1), FaceCorner(target, j, 2)};
  d.narrowed = false;
  TriangleReach r;
  if (!ReachOf(T, r)) return false;
  const double* c = r.centre;
  double corner[3];
  const double need = NeededRadius(source, tree, T, r, d, corner);
  if (!std::isfinite(need)) return false;
  const double dx = c[0] - d.center[0], dy = c[1] - d.center[1], dz = c[2] - d.center[2];
  if (d.radius >= 0.0 && std::sqrt(dx * dx + dy * dy + dz * dz) + need <= d.radius) {
    d.tinySlack = std::max(d.tinySlack, 1e-9 * r.scale);
    if (d.crowded) Narrow(T, r, corner, d);
    return d.crowded;
  }

  // A new set, for a wider sphere around this face's centre.
  ClearDense(d);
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
  d.tinySlack = 1e-9 * std::max(r.scale, 1e-300);
  for (std::int32_t f : d.faces) AddCandidate(source, f, d.all, d.tinySlack);
  // Crowded when, at the centre, many candidates come as close as the
  // closest face by their boxes: the tree would test each of them in full,
  // at more than sixty times the cost of one candidate's single-precision
  // bounds here (measured on stacks of 1,000 and 5,000 layers). A short set
  // is always cheaper here than a tree query.
  const ClosestPoint atCenter = QueryClosestPoint(tree, c, kInf);
  std::size_t close = 0;
  for (std::int32_t f : d.faces) close += BoxSquaredDistance(c, FaceCorner(source, f, 0), FaceCorner(source, f, 1), FaceCorner(source, f, 2)) <=
                                atCenter.sqrD;
  d.crowded = d.all.face.size() <= 256 || (close >= 32 && 64 * close >= d.all.face.size());
  if (d.crowded) Narrow(T, r, corner, d);
  return d.crowded;
}

}  // namespace texshift
