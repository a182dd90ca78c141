#pragma once
// The 128 samples of one target face in vector lanes: the draws turned into
// points and target UVs, and the samples whose closest point the candidates'
// planes and edges settle without a search of their own. What the lanes leave
// (done = 0) is answered one sample at a time.
#include "common/uv_sample.hpp"
#include "search/face_search.hpp"
#include "search/uv_frame.hpp"

namespace texshift {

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
  // For a done sample, the squared distance of its closest point (its plane
  // distance to the candidate it projects into, as ProjectOnto gives it).
  double d2[kBatchCount];
};

// Fills fs for target triangle T from the draws in fs.r1, fs.r2: weights,
// points and target UVs for every sample, and, where candidate 0 is certain
// to hold the closest point and the sample projects into it, the closest
// point, its squared distance and source UV (done = 1). frame0 is candidate
// 0's UV frame.
// Built twice, for AVX2 and for the baseline, and picked when the program
// starts: the lanes are four doubles wide where the processor allows.
void SolveFaceLanes(const double* const T[3], const UVFrame& targetFrame, const FaceSearch& search,
                    const UVFrame& frame0, FaceSamples& fs);

// Settles, in vector loops, the samples of fs (points fs.X) that project into
// some candidate, when every other candidate is certainly farther: the
// winner is the candidate they project into at the least plane distance
// (ties to the lowest face index, as ClosestAmongCandidates has it), and
// every other candidate is ruled out by its plane or one of its edges, which
// bound its distance from below. Settled samples get their closest point's
// squared distance (d2), source UV and done = 1; `search` gains the winners'
// UV frames.
// Every candidate must have a usable projection.
void SolveCandidateLanes(const MeshView& source, FaceSearch& search, FaceSamples& fs);

}  // namespace texshift
