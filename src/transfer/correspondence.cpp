#include "transfer/correspondence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>

#include <omp.h>

#include "transfer/sampling.hpp"

namespace texshift {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Beyond this many candidate source faces for one target face, its samples
// are answered by the tree one by one instead.
constexpr std::size_t kMaxCandidates = 48;
static_assert(kMaxCandidates <= 64, "the candidate lanes keep one bit per candidate");

// How many faces ahead the sample lists are fetched into cache.
constexpr std::int32_t kPrefetchAhead = 4;

// Sizes every result list on the calling thread, so that an allocation failure
// surfaces as an exception rather than inside a parallel region. The entries
// are left unwritten: the batch loops write each one, and the first write of a
// page happens on the thread that fills it.
void SizeBatches(std::size_t nF, UVBatches& targetUVBatches, UVBatches& sourceUVBatches) {
  for (int b = 0; b < kBatchCount; ++b) {
    targetUVBatches[b].clear();
    sourceUVBatches[b].clear();
    targetUVBatches[b].resize(nF);
    sourceUVBatches[b].resize(nF);
  }
}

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
  std::size_t count = 0;
  std::int32_t face[kMaxCandidates];
  double g[kBounds][3][kMaxCandidates];
  double slack[kBounds][kMaxCandidates];  // rounding allowance of each bound at a sample
  // A sample whose three weights all exceed this is closest to candidate 0:
  // every other candidate's bound rules it out there.
  double safeWeight = kInf;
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
inline double DistanceToCandidate(const Mesh& source, const FaceSearch& s, std::size_t i,
                                  const double* X, double* point) {
  const double projected = ProjectOnto(s, i, X, point);
  if (projected == projected) return projected;
  const std::int32_t f = s.face[i];
  return ClosestPointOnTriangle(X, FaceCorner(source, f, 0), FaceCorner(source, f, 1), FaceCorner(source, f, 2),
                                point);
}

// Fills candidate i with source face f for target triangle T and returns the
// least value over the triangle of its best bound. A face without a usable
// plane gets bounds that never exclude it.
double SetCandidate(const Mesh& source, std::int32_t f, const double* const T[3], double tinySlack,
                    std::size_t i, FaceSearch& s) {
  s.face[i] = f;
  s.hasFrame[i] = false;
  s.projection[i].usable = false;
  s.lowest[i] = -kInf;
  for (int q = 0; q < kBounds; ++q) {
    s.g[q][0][i] = s.g[q][1][i] = s.g[q][2][i] = -kInf;
    s.slack[q][i] = 0.0;
  }
  const double* P[3] = {FaceCorner(source, f, 0), FaceCorner(source, f, 1), FaceCorner(source, f, 2)};
  const double e1[3] = {P[1][0] - P[0][0], P[1][1] - P[0][1], P[1][2] - P[0][2]};
  const double e2[3] = {P[2][0] - P[0][0], P[2][1] - P[0][1], P[2][2] - P[0][2]};
  double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                 e1[0] * e2[1] - e1[1] * e2[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(len > 0.0) || !std::isfinite(len)) return -kInf;
  for (double& c : n) c /= len;

  // Candidate functions w·X - o with |w| = 1, each at most the distance from
  // X to the face: the plane from either side, and the three edge
  // half-planes (w = inward normal of the edge within the plane, negated).
  double w[5][3], o[5];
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
    if (!(ml > 0.0) || !std::isfinite(ml)) return -kInf;
    for (int c = 0; c < 3; ++c) w[2 + k][c] = -m[c] / ml;
    o[2 + k] = w[2 + k][0] * a[0] + w[2 + k][1] * a[1] + w[2 + k][2] * a[2];
  }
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

// Prepares the candidate list for target face j: every source face that can
// be, for some sample of the face, at least as close as the closest face.
// Returns false when the face is better answered sample by sample (corners
// not finite, or too many candidates).
bool PrepareFaceSearch(const Mesh& source, const Mesh& target, const ClosestPointTree& tree,
                       const SameFaceIndex& sameFaces, std::int32_t j, FaceSearch& search) {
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
  // Samples come from single-precision weights and may stray from the
  // triangle by a few float roundings of its coordinates.
  const double stray = 1e-6 * scale;

  // Distance to one source face is convex over the triangle, so any source
  // face bounds the distance of every sample by its largest corner distance:
  // no sample's closest face lies farther than that. A source face with the
  // very corners of the triangle gives 0; otherwise the centroid's closest
  // face gives a tight bound.
  std::int32_t first = FindSameFace(sameFaces, source, T);
  double bound = stray;
  if (first < 0) {
    const ClosestPoint nearest = QueryClosestPoint(tree, c, kInf);
    if (!std::isfinite(nearest.sqrD)) return false;
    first = nearest.face;
    const double* S[3] = {FaceCorner(source, first, 0), FaceCorner(source, first, 1), FaceCorner(source, first, 2)};
    double farthest = 0.0, tmp[3];
    for (const double* t : T) farthest = std::max(farthest, ClosestPointOnTriangle(t, S[0], S[1], S[2], tmp));
    bound = std::sqrt(farthest) + stray;
    if (!std::isfinite(bound)) return false;
  }

  // A sample's closest face is within `bound` of the sample, so within
  // bound + rho + stray of the centroid.
  if (!CollectFacesWithin(tree, c, (bound + rho + stray) * (1.0 + 1e-9), kMaxCandidates,
                          search.faces) ||
      search.faces.empty()) {
    return false;
  }
  // That face goes first: it is the likeliest winner.
  // Every sample is within `reach` of it; a face whose best bound exceeds
  // that all over the triangle can hold no sample's closest point.
  const double tinySlack = 1e-9 * std::max(scale, 1e-300);
  search.tinySlack = tinySlack;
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
  // The order in which the samples try the candidates: nearest first, so a
  // sample stops at the first one that lies beyond its best distance.
  for (std::size_t i = 0; i < search.count; ++i) {
    std::size_t k = i;
    for (; k > 0 && search.lowest[search.order[k - 1]] > search.lowest[i]; --k) {
      search.order[k] = search.order[k - 1];
    }
    search.order[k] = static_cast<std::uint8_t>(i);
  }
  // A bound that is non-negative at the three corners grows at least in
  // proportion to the smallest sample weight; find the weight beyond which
  // every other candidate is ruled out by one of its bounds and candidate 0
  // wins. Several bounds may be zero at a shared corner or edge; the one that
  // rises fastest inside the triangle rules out the most.
  search.safeWeight = 0.0;
  for (std::size_t i = 1; i < search.count && search.safeWeight < kInf; ++i) {
    double weight = kInf;
    for (int q = 0; q < kBounds; ++q) {
      const double g0 = search.g[q][0][i], g1 = search.g[q][1][i], g2 = search.g[q][2][i];
      const double lo = std::min({g0, g1, g2});
      const double sum = std::max(g0, 0.0) + std::max(g1, 0.0) + std::max(g2, 0.0);
      if (lo >= -tinySlack && sum > 0.0) {
        weight = std::min(weight, (reach + search.slack[q][i] + 2.0 * tinySlack) / sum);
      }
    }
    search.safeWeight = std::max(search.safeWeight, weight);
  }
  return true;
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

// The exact closest point of sample X (weights a) among the candidates, with
// ties going to the lowest face index, as the full search would report it.
// First the candidate that X projects into, if any, trying `hint` first and
// then the others nearest first: its plane distance is usually the answer.
// Then every other candidate, nearest first, up to the first that lies beyond
// the best distance found; each is tested in full only when its bounds do not
// rule it out. Returns false when no candidate has a comparable distance; on
// success `hint` becomes the winner's position.
bool ClosestAmongCandidates(const Mesh& source, const FaceSearch& s, const double* X,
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

// The 128 samples of one face, worked on together: every step below is the
// same for all of them, so the compiler runs each loop on vectors of
// samples. The arithmetic is exactly that of SampleWeights, PointAtWeights,
// UVInFrame and ProjectOnto, operation for operation, so the results are
// bit for bit theirs.
struct FaceSamples {
  float r1[kBatchCount], r2[kBatchCount];
  double X[3][kBatchCount];
  double tu[kBatchCount], tv[kBatchCount];  // target UVs
  unsigned char targetOk[kBatchCount];       // whether tu, tv needed no special rounding
  double P[3][kBatchCount];                  // projections onto a candidate
  double su[kBatchCount], sv[kBatchCount];   // source UVs at the projections
  // For the candidate lanes: per sample the best squared distance found, its
  // face and candidate position (-1: none), bounds, and whether some other
  // candidate may still be as close.
  double bestD2[kBatchCount];
  // 64-bit like the doubles beside them, so the lanes need no widening.
  std::int64_t bestFace[kBatchCount], winner[kBatchCount];
  double winnerBound[kBatchCount];  // the winner's lower bound at the sample
  double otherBound[kBatchCount];   // the least lower bound of the other candidates seen
  unsigned char unsure[kBatchCount];
  // Whether a sample's answers (tu, tv, su, sv) are final: its UVs needed no
  // special rounding, and either it lies deep inside the face and projects
  // into candidate 0, or the candidate lanes settled it.
  unsigned char done[kBatchCount];
};

// Rounds d to float like NarrowToFloat for |d| up to FLT_MAX, the only case
// the lanes handle; `ok` becomes 0 for any other d (the sample is then redone
// one by one). Free of branches, so that it runs in vectors.
inline float NarrowLane(double d, unsigned char& ok) {
  const bool inRange = std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max());
  ok &= static_cast<unsigned char>(inRange);
  return static_cast<float>(inRange ? d : 0.0);
}

// UVInFrame for every lane of X (3 × kBatchCount), into u and v; clears ok
// for lanes whose dot products overflow float.
inline void UVInFrameLanes(const UVFrame& fr, const double (&X)[3][kBatchCount],
                           double* __restrict u, double* __restrict v,
                           unsigned char* __restrict ok) {
  const BarycentricFrame& g = fr.geometry;
  const double t0 = g.T0[0], t1 = g.T0[1], t2 = g.T0[2];
  const double e10 = g.e1[0], e11 = g.e1[1], e12 = g.e1[2];
  const double e20 = g.e2[0], e21 = g.e2[1], e22 = g.e2[2];
  const float d00 = g.d00, d01 = g.d01, d11 = g.d11, den = g.den;
  const double U0 = fr.UV[0][0], U1 = fr.UV[1][0], U2 = fr.UV[2][0];
  const double V0 = fr.UV[0][1], V1 = fr.UV[1][1], V2 = fr.UV[2][1];
  for (int b = 0; b < kBatchCount; ++b) {
    const double q0 = X[0][b] - t0, q1 = X[1][b] - t1, q2 = X[2][b] - t2;
    unsigned char fine = ok[b];
    const float d20 = NarrowLane((q0 * e10 + q1 * e11) + q2 * e12, fine);
    const float d21 = NarrowLane((q0 * e20 + q1 * e21) + q2 * e22, fine);
    const float w1 = (d11 * d20 - d01 * d21) / den;
    const float w2 = (d00 * d21 - d01 * d20) / den;
    const float w0 = (1.0f - w1) - w2;
    const double W0 = w0, W1 = w1, W2 = w2;
    u[b] = (W0 * U0 + W1 * U1) + W2 * U2;
    v[b] = (W0 * V0 + W1 * V1) + W2 * V2;
    ok[b] = fine;
  }
}

// Projects every lane of X onto the plane of `pr` into P.
inline void ProjectLanes(const FaceSearch::Projection& pr, const double (&X)[3][kBatchCount],
                         double (&P)[3][kBatchCount]) {
  const double n0 = pr.normal[0], n1 = pr.normal[1], n2 = pr.normal[2], off = pr.offset;
  for (int b = 0; b < kBatchCount; ++b) {
    const double x = X[0][b], y = X[1][b], z = X[2][b];
    const double h = n0 * x + n1 * y + n2 * z - off;
    P[0][b] = x - h * n0;
    P[1][b] = y - h * n1;
    P[2][b] = z - h * n2;
  }
}

// Fills fs for target triangle T from the draws in fs.r1, fs.r2: weights,
// points and target UVs for every sample, and, where candidate 0 is certain
// to hold the closest point and the sample projects into it, the closest
// point and source UV (done = 1). frame0 is candidate 0's UV frame.
// Built twice, for AVX2 and for the baseline, and picked when the program
// starts: the lanes are four doubles wide where the processor allows.
__attribute__((target_clones("avx2", "default")))
void SolveFaceLanes(const double* const T[3], const UVFrame& targetFrame, const FaceSearch& search,
                    const UVFrame& frame0, FaceSamples& fs) {
  const double safeWeight = search.safeWeight;
  const double T00 = T[0][0], T01 = T[0][1], T02 = T[0][2];
  const double T10 = T[1][0], T11 = T[1][1], T12 = T[1][2];
  const double T20 = T[2][0], T21 = T[2][1], T22 = T[2][2];
  for (int b = 0; b < kBatchCount; ++b) {
    const float s = std::sqrt(fs.r1[b]);
    const float r2 = fs.r2[b];
    const double a0 = 1.0f - s, a1 = (1.0f - r2) * s, a2 = r2 * s;
    fs.X[0][b] = (a0 * T00 + a1 * T10) + a2 * T20;
    fs.X[1][b] = (a0 * T01 + a1 * T11) + a2 * T21;
    fs.X[2][b] = (a0 * T02 + a1 * T12) + a2 * T22;
    const double least = a0 < a1 ? (a0 < a2 ? a0 : a2) : (a1 < a2 ? a1 : a2);
    fs.done[b] = static_cast<unsigned char>(least > safeWeight);
    fs.targetOk[b] = 1;
  }
  UVInFrameLanes(targetFrame, fs.X, fs.tu, fs.tv, fs.targetOk);
  int deep = 0;
  for (int b = 0; b < kBatchCount; ++b) {
    fs.done[b] &= fs.targetOk[b];
    deep += fs.done[b];
  }
  const FaceSearch::Projection& pr = search.projection[0];
  if (deep == 0 || !pr.usable) {
    // No sample is certainly closest to candidate 0 (as where the face lies
    // across several source faces): leave them all to the candidate lanes.
    std::fill(fs.done, fs.done + kBatchCount, 0);
    return;
  }
  const double E00 = pr.edge[0][0], E01 = pr.edge[0][1], E02 = pr.edge[0][2], o0 = pr.edgeOffset[0];
  const double E10 = pr.edge[1][0], E11 = pr.edge[1][1], E12 = pr.edge[1][2], o1 = pr.edgeOffset[1];
  const double E20 = pr.edge[2][0], E21 = pr.edge[2][1], E22 = pr.edge[2][2], o2 = pr.edgeOffset[2];
  for (int b = 0; b < kBatchCount; ++b) {
    const double x = fs.X[0][b], y = fs.X[1][b], z = fs.X[2][b];
    const bool inside = !(E00 * x + E01 * y + E02 * z - o0 > 0.0) &
                        !(E10 * x + E11 * y + E12 * z - o1 > 0.0) &
                        !(E20 * x + E21 * y + E22 * z - o2 > 0.0);
    fs.done[b] &= static_cast<unsigned char>(inside);
  }
  ProjectLanes(pr, fs.X, fs.P);
  UVInFrameLanes(frame0, fs.P, fs.su, fs.sv, fs.done);
}

// Settles, in vector loops, the samples of fs (points fs.X) that project into
// some candidate, when every other candidate is certainly farther: the
// winner is the candidate they project into at the least plane distance
// (ties to the lowest face index, as ClosestAmongCandidates has it), and
// every other candidate is ruled out by its plane or one of its edges, which
// bound its distance from below. Settled samples get their closest point's
// distance, source UV and done = 1; `search` gains the winners' UV frames.
// Every candidate must have a usable projection.
__attribute__((target_clones("avx2", "default")))
void SolveCandidateLanes(const Mesh& source, FaceSearch& search, FaceSamples& fs) {
  for (int b = 0; b < kBatchCount; ++b) {
    fs.bestD2[b] = kInf;
    fs.bestFace[b] = std::numeric_limits<std::int64_t>::max();
    fs.winner[b] = -1;
    fs.winnerBound[b] = kInf;
    fs.otherBound[b] = kInf;
  }
  const std::size_t count = search.count;
  // One pass, nearest candidates first: once one lies beyond every sample's
  // best distance so far, so do the rest, and none of them can win or tie.
  // Each candidate's lower bound at the sample (its plane distance, or how
  // far the sample lies beyond one of its edges) goes to the least bound of
  // the non-winners, the displaced winner's included.
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t c = search.order[k];
    // Candidate c lies beyond sample b's best distance, rounded up as below,
    // when its lower bound, less that rounding, squared, exceeds bestD2[b].
    const double beyond = (search.lowest[c] - search.tinySlack) / (1.0 + 2e-9);
    if (k > 0 && beyond > 0.0) {
      const double limit = beyond * beyond;
      int within = 0;
      for (int b = 0; b < kBatchCount; ++b) within += fs.bestD2[b] < limit;
      if (within == kBatchCount) break;
    }
    const FaceSearch::Projection& pr = search.projection[c];
    const double n0 = pr.normal[0], n1 = pr.normal[1], n2 = pr.normal[2], off = pr.offset;
    const double E00 = pr.edge[0][0], E01 = pr.edge[0][1], E02 = pr.edge[0][2], o0 = pr.edgeOffset[0];
    const double E10 = pr.edge[1][0], E11 = pr.edge[1][1], E12 = pr.edge[1][2], o1 = pr.edgeOffset[1];
    const double E20 = pr.edge[2][0], E21 = pr.edge[2][1], E22 = pr.edge[2][2], o2 = pr.edgeOffset[2];
    const std::int64_t face = search.face[c];
    const std::int64_t position = static_cast<std::int64_t>(c);
    for (int b = 0; b < kBatchCount; ++b) {
      const double x = fs.X[0][b], y = fs.X[1][b], z = fs.X[2][b];
      const double g0 = E00 * x + E01 * y + E02 * z - o0;
      const double g1 = E10 * x + E11 * y + E12 * z - o1;
      const double g2 = E20 * x + E21 * y + E22 * z - o2;
      const bool inside = !(g0 > 0.0) & !(g1 > 0.0) & !(g2 > 0.0);
      const double h = n0 * x + n1 * y + n2 * z - off;
      const double d2 = h * h;
      const double bound = std::max(std::max(std::fabs(h), g0), std::max(g1, g2));
      const bool better = inside & ((d2 < fs.bestD2[b]) | ((d2 == fs.bestD2[b]) & (face < fs.bestFace[b])));
      const double other = better ? fs.winnerBound[b] : bound;
      fs.otherBound[b] = other < fs.otherBound[b] ? other : fs.otherBound[b];
      fs.winnerBound[b] = better ? bound : fs.winnerBound[b];
      fs.bestD2[b] = better ? d2 : fs.bestD2[b];
      fs.bestFace[b] = better ? face : fs.bestFace[b];
      fs.winner[b] = better ? position : fs.winner[b];
    }
  }
  for (int b = 0; b < kBatchCount; ++b) {
    const double bestDist = std::sqrt(fs.bestD2[b]) * (1.0 + 1e-9) + search.tinySlack;
    fs.unsure[b] = static_cast<unsigned char>(!(fs.otherBound[b] > bestDist));
  }
  // The winners' closest points and source UVs, one candidate at a time.
  std::uint64_t winners = 0;  // bit c: candidate c wins some settled sample
  for (int b = 0; b < kBatchCount; ++b) {
    if (fs.winner[b] >= 0 && !fs.unsure[b]) winners |= std::uint64_t{1} << fs.winner[b];
  }
  for (std::size_t c = 0; c < count; ++c) {
    if (!(winners >> c & 1u)) continue;
    const std::int64_t position = static_cast<std::int64_t>(c);
    if (!search.hasFrame[c]) {
      search.frame[c] = MakeUVFrame(source, search.face[c]);
      search.hasFrame[c] = true;
    }
    ProjectLanes(search.projection[c], fs.X, fs.P);
    unsigned char ok[kBatchCount];
    for (int b = 0; b < kBatchCount; ++b) ok[b] = 1;
    double u[kBatchCount], v[kBatchCount];
    UVInFrameLanes(search.frame[c], fs.P, u, v, ok);
    for (int b = 0; b < kBatchCount; ++b) {
      const bool take = (fs.winner[b] == position) & !fs.unsure[b] & (ok[b] != 0) &
                        (fs.targetOk[b] != 0) & !fs.done[b];
      fs.su[b] = take ? u[b] : fs.su[b];
      fs.sv[b] = take ? v[b] : fs.sv[b];
      fs.done[b] |= static_cast<unsigned char>(take);
    }
  }
}

}  // namespace

BatchSeeds DrawBatchSeeds() {
  std::random_device device;
  BatchSeeds seeds{};
  for (std::uint32_t& s : seeds) s = static_cast<std::uint32_t>(device());
  return seeds;
}

BatchSeeds SeedBatches(std::uint64_t seed) {
  // The standard fixes seed_seq's mixing exactly, so every platform derives
  // the same seeds from the same number.
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
  BatchSeeds seeds{};
  sequence.generate(seeds.begin(), seeds.end());
  return seeds;
}

void LookupSourceUVs(const Mesh& source, const UVList& targetUVs,
                     const std::vector<std::int32_t>& closestFaces,
                     const std::vector<double>& closestPoints, UVList& sourceUVs) {
  const std::size_t n = targetUVs.size();
  sourceUVs.resize(n);
  for (std::size_t j = 0; j < n; ++j) sourceUVs[j] = UVAtPoint(source, closestFaces[j], &closestPoints[3 * j]);
}

void StartCorrespondences(const Mesh& source, const BatchSeeds& seeds, CorrespondenceRun& run) {
  // The source mesh never changes during a run, so one tree serves every face.
  BuildClosestPointTree(source, omp_get_max_threads(), run.tree);
  BuildSameFaceIndex(source, run.sameFaces);
  run.engines.assign(kBatchCount, MersenneTwister{});
  for (int b = 0; b < kBatchCount; ++b) SeedMersenneTwister(run.engines[static_cast<std::size_t>(b)], seeds[b]);
  run.nextFace = 0;
}

void CorrespondFaces(const Mesh& source, const Mesh& target, CorrespondenceRun& run,
                     std::int32_t end, UVBatches& targetUVBatches, UVBatches& sourceUVBatches) {
  const std::int32_t begin = run.nextFace;
  const std::size_t n = static_cast<std::size_t>(end - begin);
  for (int b = 0; b < kBatchCount; ++b) {
    // Within capacity after the first range of a run: nothing is allocated.
    targetUVBatches[b].resize(n);
    sourceUVBatches[b].resize(n);
  }
  run.nextFace = end;

  // Draws first, batch by batch: face j of batch b takes outputs 2j and 2j + 1
  // of the batch's engine, which carries on from the previous range. They wait
  // in the target lists until their face is handled below.
#pragma omp parallel for schedule(static)
  for (int b = 0; b < kBatchCount; ++b) {
    MersenneTwister& engine = run.engines[static_cast<std::size_t>(b)];
    UVSample* draws = targetUVBatches[b].data();
    constexpr std::size_t kFacesPerBlock = 1024;
    std::uint32_t bits[2 * kFacesPerBlock];
    for (std::size_t i0 = 0; i0 < n; i0 += kFacesPerBlock) {
      const std::size_t count = std::min(kFacesPerBlock, n - i0);
      DrawMersenneTwister(engine, bits, 2 * count);
      for (std::size_t i = 0; i < count; ++i) {
        draws[i0 + i] = UVSample{UnitFromBits(bits[2 * i]), UnitFromBits(bits[2 * i + 1])};
      }
    }
  }

  // Then face by face: the face's 128 samples share one candidate search.
  const ClosestPointTree& tree = run.tree;
  bool outOfMemory = false;
#pragma omp parallel
  {
    FaceSearch search;
    FaceSamples fs;
    bool ready = true;
    try {
      // Reserved in full: the list never grows inside the loop.
      search.faces.reserve(4 * kMaxCandidates);
    } catch (const std::bad_alloc&) {
      ready = false;
#pragma omp atomic write
      outOfMemory = true;
    }
#pragma omp for schedule(dynamic, 256)
    for (std::int32_t j = begin; j < end; ++j) {
      if (!ready) continue;
      const std::size_t i = static_cast<std::size_t>(j - begin);  // entry in the lists
      const bool shortList = PrepareFaceSearch(source, target, tree, run.sameFaces, j, search);
      const double* T0 = FaceCorner(target, j, 0);
      const double* T1 = FaceCorner(target, j, 1);
      const double* T2 = FaceCorner(target, j, 2);
      double prevDistance = kInf, prev[3] = {0.0, 0.0, 0.0};
      std::size_t hint = 0;
      const UVFrame targetFrame = MakeUVFrame(target, j);
      // A face's samples sit one in each of the 256 lists; fetch those of a
      // face a little ahead while this one is worked on.
      if (i + kPrefetchAhead < n) {
        for (int b = 0; b < kBatchCount; ++b) {
          __builtin_prefetch(targetUVBatches[b].data() + i + kPrefetchAhead, 1);
          __builtin_prefetch(sourceUVBatches[b].data() + i + kPrefetchAhead, 1);
        }
      }
      // With a short list, most samples are settled by the lanes; the rest,
      // one by one below.
      if (shortList) {
        const double* T[3] = {T0, T1, T2};
        if (!search.hasFrame[0]) {
          search.frame[0] = MakeUVFrame(source, search.face[0]);
          search.hasFrame[0] = true;
        }
        for (int b = 0; b < kBatchCount; ++b) {
          const UVSample& draw = targetUVBatches[b][i];
          fs.r1[b] = static_cast<float>(draw.u);
          fs.r2[b] = static_cast<float>(draw.v);
        }
        SolveFaceLanes(T, targetFrame, search, search.frame[0], fs);
        // Many samples left: settle what the candidates' planes and edges can.
        int left = 0;
        for (int b = 0; b < kBatchCount; ++b) left += fs.done[b] == 0;
        bool allProject = true;
        for (std::size_t c = 0; c < search.count; ++c) allProject = allProject && search.projection[c].usable;
        if (left > kBatchCount / 4 && allProject) SolveCandidateLanes(source, search, fs);
      }
      for (int b = 0; b < kBatchCount; ++b) {
        UVSample& targetUV = targetUVBatches[b][i];
        UVSample& sourceUV = sourceUVBatches[b][i];
        if (shortList && fs.done[b]) {
          targetUV = UVSample{fs.tu[b], fs.tv[b]};
          sourceUV = UVSample{fs.su[b], fs.sv[b]};
          hint = 0;
          continue;
        }
        double a[3], X[3];
        SampleWeights(static_cast<float>(targetUV.u), static_cast<float>(targetUV.v), a);
        PointAtWeights(T0, T1, T2, a, X);
        targetUV = UVInFrame(targetFrame, X);
        ClosestPoint cp;
        if (shortList && std::min({a[0], a[1], a[2]}) > search.safeWeight) {
          // Deep inside the face: candidate 0 is the closest.
          cp.face = search.face[0];
          cp.sqrD = DistanceToCandidate(source, search, 0, X, cp.point);
          hint = 0;
        } else if (!shortList || !ClosestAmongCandidates(source, search, X, a, hint, cp)) {
          // Successive samples of one face are close: the previous distance
          // plus the distance moved bounds the next one.
          const double dx = X[0] - prev[0], dy = X[1] - prev[1], dz = X[2] - prev[2];
          const double bound = prevDistance + std::sqrt(dx * dx + dy * dy + dz * dz);
          cp = QueryClosestPoint(tree, X, std::isfinite(bound) ? bound : kInf);
          prevDistance = std::sqrt(cp.sqrD);
          std::copy(X, X + 3, prev);
          if (!std::isfinite(prevDistance)) prevDistance = kInf;
        }
        if (shortList && search.face[hint] == cp.face) {
          if (!search.hasFrame[hint]) {
            search.frame[hint] = MakeUVFrame(source, cp.face);
            search.hasFrame[hint] = true;
          }
          sourceUV = UVInFrame(search.frame[hint], cp.point);
        } else {
          sourceUV = UVAtPoint(source, cp.face, cp.point);
        }
      }
    }
  }
  if (outOfMemory) throw std::bad_alloc();
}

void BuildCorrespondences(const Mesh& source, const Mesh& target, const BatchSeeds& seeds,
                          UVBatches& targetUVBatches, UVBatches& sourceUVBatches) {
  CorrespondenceRun run;
  StartCorrespondences(source, seeds, run);
  CorrespondFaces(source, target, run, target.nF, targetUVBatches, sourceUVBatches);
}

void BuildCorrespondencesPlain(const Mesh& source, const Mesh& target, const BatchSeeds& seeds,
                               UVBatches& targetUVBatches, UVBatches& sourceUVBatches) {
  ClosestPointTree tree;
  BuildClosestPointTree(source, omp_get_max_threads(), tree);
  const std::size_t nF = static_cast<std::size_t>(target.nF);
  SizeBatches(nF, targetUVBatches, sourceUVBatches);

  bool outOfMemory = false;
#pragma omp parallel
  {
    std::vector<double> samplePoints, closestPoints;
    std::vector<std::int32_t> closestFaces;
    bool ready = true;
    try {
      samplePoints.reserve(3 * nF);
      closestPoints.resize(3 * nF);
      closestFaces.resize(nF);
    } catch (const std::bad_alloc&) {
      ready = false;
#pragma omp atomic write
      outOfMemory = true;
    }
#pragma omp for schedule(static)
    for (int b = 0; b < kBatchCount; ++b) {
      if (!ready) continue;
      SampleTargetSurface(target, seeds[b], samplePoints, targetUVBatches[b]);
      for (std::size_t j = 0; j < nF; ++j) {
        const ClosestPoint cp = QueryClosestPoint(tree, &samplePoints[3 * j], kInf);
        closestFaces[j] = cp.face;
        std::copy(cp.point, cp.point + 3, &closestPoints[3 * j]);
      }
      LookupSourceUVs(source, targetUVBatches[b], closestFaces, closestPoints, sourceUVBatches[b]);
    }
  }
  if (outOfMemory) throw std::bad_alloc();
}

}  // namespace texshift
