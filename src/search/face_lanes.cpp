#include "search/face_lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace texshift {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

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

// Projects every lane of X onto the plane of `pr` into P, with the squared
// plane distance into d2.
inline void ProjectLanes(const FaceSearch::Projection& pr, const double (&X)[3][kBatchCount],
                         double (&P)[3][kBatchCount], double* __restrict d2) {
  const double n0 = pr.normal[0], n1 = pr.normal[1], n2 = pr.normal[2], off = pr.offset;
  for (int b = 0; b < kBatchCount; ++b) {
    const double x = X[0][b], y = X[1][b], z = X[2][b];
    const double h = n0 * x + n1 * y + n2 * z - off;
    P[0][b] = x - h * n0;
    P[1][b] = y - h * n1;
    P[2][b] = z - h * n2;
    d2[b] = h * h;
  }
}

}  // namespace

// Fills fs for target triangle T from the draws in fs.r1, fs.r2: weights,
// points and target UVs for every sample, and, where candidate 0 is certain
// to hold the closest point and the sample projects into it, the closest
// point, its squared distance and source UV (done = 1). frame0 is candidate
// 0's UV frame.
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
  ProjectLanes(pr, fs.X, fs.P, fs.d2);
  UVInFrameLanes(frame0, fs.P, fs.su, fs.sv, fs.done);
}

namespace {

// The closest points and source UVs of the samples the candidate lanes
// settled (a winner, and no other candidate as close), one winning candidate
// at a time; `search` gains the winners' UV frames.
inline __attribute__((always_inline)) void SettleWinners(const MeshView& source, FaceSearch& search, FaceSamples& fs) {
  const std::size_t count = search.count;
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
    double d2[kBatchCount];
    ProjectLanes(search.projection[c], fs.X, fs.P, d2);
    unsigned char ok[kBatchCount];
    for (int b = 0; b < kBatchCount; ++b) ok[b] = 1;
    double u[kBatchCount], v[kBatchCount];
    UVInFrameLanes(search.frame[c], fs.P, u, v, ok);
    for (int b = 0; b < kBatchCount; ++b) {
      const bool take = (fs.winner[b] == position) & !fs.unsure[b] & (ok[b] != 0) &
                        (fs.targetOk[b] != 0) & !fs.done[b];
      fs.su[b] = take ? u[b] : fs.su[b];
      fs.sv[b] = take ? v[b] : fs.sv[b];
      fs.d2[b] = take ? d2[b] : fs.d2[b];
      fs.done[b] |= static_cast<unsigned char>(take);
    }
  }
}
}  // namespace


// Settles, in vector loops, the samples of fs (points fs.X) that project into
// some candidate, when every other candidate is certainly farther: the
// winner is the candidate they project into at the least plane distance
// (ties to the lowest face index, as ClosestAmongCandidates has it), and
// every other candidate is ruled out by its plane or one of its edges, which
// bound its distance from below. Settled samples get their closest point's
// squared distance (d2), source UV and done = 1; `search` gains the winners'
// UV frames.
// Every candidate must have a usable projection.
__attribute__((target_clones("avx2", "default")))
void SolveCandidateLanes(const MeshView& source, FaceSearch& search, FaceSamples& fs) {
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
  SettleWinners(source, search, fs);
}

}  // namespace texshift
