#include "texel/texel_match.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace texshift {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Texels a target face must own before its source candidates are gathered
// into a short list once, instead of one search per texel: building the
// list costs about what a dozen queries cost (measured on 500k-face tori at
// 2048² and 4096², some 8 and 31 texels a face).
constexpr std::int64_t kTexelsForAList = 16;

// Barycentric weights of X (or of its projection onto the plane) in face f
// of `mesh`, in double; false when the face has no area.
bool WeightsOnFace(const MeshView& mesh, std::int32_t f, const double* X, double* w) {
  const double* S0 = FaceCorner(mesh, f, 0);
  const double* S1 = FaceCorner(mesh, f, 1);
  const double* S2 = FaceCorner(mesh, f, 2);
  double e1[3], e2[3], d[3];
  for (int c = 0; c < 3; ++c) {
    e1[c] = S1[c] - S0[c];
    e2[c] = S2[c] - S0[c];
    d[c] = X[c] - S0[c];
  }
  const double d00 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
  const double d01 = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
  const double d11 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
  const double d20 = d[0] * e1[0] + d[1] * e1[1] + d[2] * e1[2];
  const double d21 = d[0] * e2[0] + d[1] * e2[1] + d[2] * e2[2];
  const double den = d00 * d11 - d01 * d01;
  if (!(den > 0.0) || !std::isfinite(den)) return false;
  w[1] = (d11 * d20 - d01 * d21) / den;
  w[2] = (d00 * d21 - d01 * d20) / den;
  w[0] = 1.0 - w[1] - w[2];
  return true;
}

// The source-layout UV of point X on (or, extended, beside) source face f,
// in double; NaN when the face has no area.
void SourceUV(const MeshView& source, std::int32_t f, const double* X, double* uv) {
  double w[3];
  if (!WeightsOnFace(source, f, X, w)) {
    uv[0] = uv[1] = kNaN;
    return;
  }
  const double* t0 = FaceUV(source, f, 0);
  const double* t1 = FaceUV(source, f, 1);
  const double* t2 = FaceUV(source, f, 2);
  uv[0] = (w[0] * t0[0] + w[1] * t1[0]) + w[2] * t2[0];
  uv[1] = (w[0] * t0[1] + w[1] * t1[1]) + w[2] * t2[1];
}

// How the source UV moves per output texel step across target face j, taking
// the source layout of face f as an affine map of the whole plane: the UVs
// of the target corners (through f) against their texel positions. Fills J
// (2 × 2, row-major), NaN when either triangle has no area.
void FaceJacobian(const MeshView& source, const MeshView& target, std::int32_t j, std::int32_t f,
                  std::int32_t W, std::int32_t H, double* J) {
  const PixelTriangle P = MakePixelTriangle(target, j, W, H);
  double Q[3][2];
  for (int k = 0; k < 3; ++k) SourceUV(source, f, FaceCorner(target, j, k), Q[k]);
  const double a00 = P.x[1] - P.x[0], a01 = P.x[2] - P.x[0];
  const double a10 = P.y[1] - P.y[0], a11 = P.y[2] - P.y[0];
  const double det = a00 * a11 - a01 * a10;
  if (!(det != 0.0)) {
    std::fill(J, J + 4, kNaN);
    return;
  }
  const double b00 = Q[1][0] - Q[0][0], b01 = Q[2][0] - Q[0][0];
  const double b10 = Q[1][1] - Q[0][1], b11 = Q[2][1] - Q[0][1];
  J[0] = (b00 * a11 - b01 * a10) / det;
  J[1] = (b01 * a00 - b00 * a01) / det;
  J[2] = (b10 * a11 - b11 * a10) / det;
  J[3] = (b11 * a00 - b10 * a01) / det;
}

// What `closest` holds for a texel beyond the distance limit.
ClosestPoint Unreached(const double* X) {
  ClosestPoint none;
  none.sqrD = kInf;
  std::copy(X, X + 3, none.point);
  return none;
}

// The matching of one output size, as every thread sees it.
struct MatchJob {
  const SourceSearch& search;
  const MeshView& target;
  const TexelCoverage& coverage;
  TexelMatches& matches;
  std::vector<ClosestPoint>* closest;
};

// One thread's walk over target faces. Faces over a stack of many
// near-coincident source layers are answered among all the layers at once
// (the tree would work out the closest point of each layer for every
// texel): tried when a face's tree query tests many faces, and kept for the
// faces after it while they stay crowded. Either way the answers are the
// same exact ones.
struct TexelWalk {
  PointSearch ps;
  bool crowdedBefore = false;
  std::int32_t lastTwin = -1;  // the twin of the thread's last face that had one
};

// One face's texels [begin, end) and its lookups' spread J. The lookups
// spread by the closest face of the face's first texel; when that texel lies
// beyond the limit, its point (and whether the crowded set answered it)
// waits here for the first texel within it.
struct FaceTexels {
  std::int32_t j = 0;
  std::int64_t begin = 0, end = 0;
  double* J = nullptr;
  bool jacobianWaits = false, firstCrowded = false;
  double firstX[3] = {0.0, 0.0, 0.0};
};

// How face j's texels are answered: faces that are not over a stack of
// layers, with enough texels, get a short list of the source faces that can
// hold any of their texels' closest points.
FacePlan PlanTexelFace(const MatchJob& job, TexelWalk& walk, const FaceTexels& face, const double* const T[3]) {
  const SourceSearch& search = job.search;
  if (!walk.crowdedBefore && face.end - face.begin >= kTexelsForAList) {
    try {
      return PrepareFaceSearch(search.source, job.target, search.tree, search.sameFaces, face.j,
                               search.maxDistance, walk.ps.candidates);
    } catch (const std::bad_alloc&) {
      return FacePlan::OneByOne;  // the tree answers without a list
    }
  }
  return TriangleBeyond(search, T) ? FacePlan::Beyond : FacePlan::OneByOne;
}

// PrepareTwinSearch for a face whose twin is source face `twin`; false (the
// tree answers) when it cannot be made.
bool TwinSearchFor(const SourceSearch& search, const double* const T[3], std::int32_t twin, TexelWalk& walk) {
  try {
    return PrepareTwinSearch(search.tree, T, twin, walk.ps.twin);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Every texel of a face beyond the distance limit: no source UV.
void MarkBeyond(const MatchJob& job, const FaceTexels& face) {
  const std::int32_t W = job.coverage.width, H = job.coverage.height;
  for (std::int64_t i = face.begin; i < face.end; ++i) {
    double* uv = &job.matches.uv[2 * static_cast<std::size_t>(i)];
    uv[0] = uv[1] = kNaN;
    if (job.matches.withDistance) job.matches.distance[static_cast<std::size_t>(i)] = kInfF;
    if (job.closest != nullptr) {
      double a[3], X[3];
      TexelOnFace(job.target, face.j, W, H, job.coverage.texels[static_cast<std::size_t>(i)], a, X);
      (*job.closest)[static_cast<std::size_t>(i)] = Unreached(X);
    }
  }
}

// The face's lookups' spread, from the closest face of its first texel
// within the limit: `cp` the answer of texel i.
void SpreadFrom(const MatchJob& job, TexelWalk& walk, FaceTexels& face, std::int64_t i, const ClosestPoint& cp) {
  const MeshView& source = job.search.source;
  const std::int32_t W = job.coverage.width, H = job.coverage.height;
  if (i == face.begin) FaceJacobian(source, job.target, face.j, cp.face, W, H, face.J);
  if (!face.jacobianWaits) return;
  // The first texel's closest face, found as an unlimited run finds it.
  ClosestPoint atFirst;
  if (!(face.firstCrowded && ClosestAmongDense(source, walk.ps.dense, face.firstX, kInf, atFirst))) {
    atFirst = QueryClosestPoint(job.search.tree, face.firstX, DistanceBound(source, cp.face, face.firstX));
  }
  FaceJacobian(source, job.target, face.j, atFirst.face, W, H, face.J);
  face.jacobianWaits = false;
}

// Texel i of the face: its closest source point and source UV.
void MatchTexel(const MatchJob& job, TexelWalk& walk, FaceTexels& face, std::int64_t i) {
  double a[3], X[3];
  TexelOnFace(job.target, face.j, job.coverage.width, job.coverage.height,
              job.coverage.texels[static_cast<std::size_t>(i)], a, X);
  const bool crowdedHere = walk.ps.crowded;
  ClosestPoint cp;
  const bool within = ClosestToPoint(job.search, job.target, face.j, walk.ps, X, a, cp);
  double* uv = &job.matches.uv[2 * static_cast<std::size_t>(i)];
  if (!within) {
    uv[0] = uv[1] = kNaN;
    if (job.matches.withDistance) job.matches.distance[static_cast<std::size_t>(i)] = kInfF;
    if (job.closest != nullptr) (*job.closest)[static_cast<std::size_t>(i)] = Unreached(X);
    if (i == face.begin) {
      face.jacobianWaits = true;
      face.firstCrowded = crowdedHere;
      std::copy(X, X + 3, face.firstX);
    }
    return;
  }
  SourceUV(job.search.source, cp.face, cp.point, uv);
  if (job.matches.withDistance) job.matches.distance[static_cast<std::size_t>(i)] = static_cast<float>(std::sqrt(cp.sqrD));
  if (job.closest != nullptr) (*job.closest)[static_cast<std::size_t>(i)] = cp;
  SpreadFrom(job, walk, face, i, cp);
}

// Every texel of target face j.
void MatchTexelFace(const MatchJob& job, TexelWalk& walk, std::int32_t j) {
  FaceTexels face;
  face.j = j;
  face.J = &job.matches.jacobian[4 * static_cast<std::size_t>(j)];
  std::fill(face.J, face.J + 4, kNaN);
  face.begin = job.coverage.faceStart[static_cast<std::size_t>(j)];
  face.end = job.coverage.faceStart[static_cast<std::size_t>(j) + 1];
  if (face.begin == face.end) return;
  const SourceSearch& search = job.search;
  const double* T[3] = {FaceCorner(job.target, j, 0), FaceCorner(job.target, j, 1), FaceCorner(job.target, j, 2)};
  const FacePlan plan = PlanTexelFace(job, walk, face, T);
  if (plan == FacePlan::Beyond) {
    // No texel of the face comes within the distance limit.
    MarkBeyond(job, face);
    return;
  }
  const bool shortList = plan == FacePlan::Candidates;
  // A source face with the very corners of this one holds every texel of it
  // at distance zero (up to rounding): the few source faces near it answer
  // them exactly, as the tree would, without a tree query each.
  bool nearTwin = false;
  if (!shortList) {
    const std::int32_t last = walk.lastTwin;
    const std::int32_t twin = FindSameFace(search.sameFaces, search.source, T, {j, last >= 0 ? last + 1 : -1, last - 1});
    if (twin >= 0) walk.ps.near = walk.lastTwin = twin;
    if (twin >= 0 && !walk.crowdedBefore) nearTwin = TwinSearchFor(search, T, twin, walk);
  }
  const bool crowded = walk.crowdedBefore && TryDenseSearch(search, job.target, j, walk.ps);
  BeginFacePoints(walk.ps, shortList, crowded, walk.crowdedBefore);
  walk.ps.nearTwin = nearTwin;
  for (std::int64_t i = face.begin; i < face.end; ++i) MatchTexel(job, walk, face, i);
  walk.crowdedBefore = walk.ps.crowded;
}

}  // namespace

void MatchTexels(const MeshView& target, const SourceSearch& search, const TexelCoverage& coverage,
                 TexelMatches& matches, std::vector<ClosestPoint>* closest, const FacesDone& progress) {
  const std::size_t n = coverage.texels.size();
  matches.uv.resize(2 * n);
  matches.jacobian.resize(4 * static_cast<std::size_t>(target.nF));
  if (closest != nullptr) closest->resize(n);
  matches.distance.resize(matches.withDistance ? n : 0);
  const MatchJob job{search, target, coverage, matches, closest};
  // Faces in chunks, so that progress can be told between them.
  constexpr std::int32_t kFacesPerChunk = 32768;
  for (std::int32_t first = 0; first < target.nF; first += std::min(kFacesPerChunk, target.nF - first)) {
    const std::int32_t last = first + std::min(kFacesPerChunk, target.nF - first);
#pragma omp parallel
    {
      TexelWalk walk;
      walk.ps.followNear = true;
#pragma omp for schedule(dynamic, 64)
      for (std::int32_t j = first; j < last; ++j) MatchTexelFace(job, walk, j);
    }
    if (progress) progress(last, target.nF);
  }
}

}  // namespace texshift
