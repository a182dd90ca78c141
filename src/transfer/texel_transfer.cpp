#include "transfer/texel_transfer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <new>
#include <stdexcept>

#include <omp.h>

#include "common/clocks.hpp"
#include "texture/texture.hpp"
#include "transfer/dense_search.hpp"
#include "transfer/face_search.hpp"
#include "transfer/source_lookup.hpp"
#include "transfer/tile_source.hpp"

namespace texshift {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Faces a tree query may test before its target face is tried among a
// crowded set of candidates (a few hundred: far beyond what ordinary meshes
// need, and far below what a stack of layers costs).
constexpr std::int64_t kCrowdedQuery = 256;

// Texels a target face must own before its source candidates are gathered
// into a short list once, instead of one tree query per texel: building the
// list costs about what a dozen queries cost (measured on 500k-face tori at
// 2048² and 4096², some 8 and 31 texels a face).
constexpr std::int64_t kTexelsForAList = 16;

// Barycentric weights of X (or of its projection onto the plane) in face f
// of `mesh`, in double; false when the face has no area.
bool WeightsOnFace(const Mesh& mesh, std::int32_t f, const double* X, double* w) {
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
void SourceUV(const Mesh& source, std::int32_t f, const double* X, double* uv) {
  double w[3];
  if (!WeightsOnFace(source, f, X, w)) {
    uv[0] = uv[1] = kNaN;
    return;
  }
  const std::int32_t* ftc = &source.flatFTC[3 * static_cast<std::size_t>(f)];
  const double* t0 = &source.flatTC[2 * static_cast<std::size_t>(ftc[0])];
  const double* t1 = &source.flatTC[2 * static_cast<std::size_t>(ftc[1])];
  const double* t2 = &source.flatTC[2 * static_cast<std::size_t>(ftc[2])];
  uv[0] = (w[0] * t0[0] + w[1] * t1[0]) + w[2] * t2[0];
  uv[1] = (w[0] * t0[1] + w[1] * t1[1]) + w[2] * t2[1];
}

// How the source UV moves per output texel step across target face j, taking
// the source layout of face f as an affine map of the whole plane: the UVs
// of the target corners (through f) against their texel positions. Fills J
// (2 × 2, row-major), NaN when either triangle has no area.
void FaceJacobian(const Mesh& source, const Mesh& target, std::int32_t j, std::int32_t f,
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

// Whether every point of target triangle T (finite or not) lies farther
// than `limit` from the tree's mesh, certainly: no source face comes within
// the limit plus the triangle's radius of its centre (with a margin for the
// rounding of the texels' points on it).
bool TriangleBeyond(const ClosestPointTree& tree, const double* const T[3], double limit) {
  double c[3], scale = 0.0;
  for (int k = 0; k < 3; ++k) {
    c[k] = (T[0][k] + T[1][k] + T[2][k]) / 3.0;
    for (int m = 0; m < 3; ++m) scale = std::max(scale, std::fabs(T[m][k]));
  }
  if (!std::isfinite(scale)) return false;
  double rho = 0.0;
  for (int m = 0; m < 3; ++m) {
    const double dx = T[m][0] - c[0], dy = T[m][1] - c[1], dz = T[m][2] - c[2];
    rho = std::max(rho, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  const double stray = 1e-6 * scale;
  ClosestPoint nearest;
  return !QueryClosestPointWithin(tree, c, kInf, (limit + rho + 2.0 * stray) * (1.0 + 1e-9), nearest);
}

// An upper bound of the distance from X to the closest source face: its
// distance to face f, rounded up a little so that rounding never puts the
// answer beyond it; infinity when that is not finite.
double DistanceBound(const Mesh& source, std::int32_t f, const double* X) {
  double p[3];
  const double d = ClosestPointOnTriangle(X, FaceCorner(source, f, 0), FaceCorner(source, f, 1),
                                          FaceCorner(source, f, 2), p);
  return std::isfinite(d) ? std::sqrt(d) * (1.0 + 1e-9) + 1e-300 : kInf;
}

// What `closest` holds for a texel beyond the distance limit.
ClosestPoint Unreached(const double* X) {
  ClosestPoint none;
  none.sqrD = kInf;
  std::copy(X, X + 3, none.point);
  return none;
}

}  // namespace

void StartTexelSearch(const Mesh& source, TexelSearch& search, double maxDistance) {
  // The source mesh never changes during a run, so one tree serves every size.
  BuildClosestPointTree(source, omp_get_max_threads(), search.tree);
  BuildSameFaceIndex(source, search.sameFaces);
  search.maxDistance = maxDistance;
}

void MatchTexels(const Mesh& source, const Mesh& target, const TexelSearch& search,
                 const TexelCoverage& coverage, TexelMatches& matches,
                 std::vector<ClosestPoint>* closest, const FacesDone& progress) {
  const std::size_t n = coverage.texels.size();
  matches.uv.resize(2 * n);
  matches.jacobian.resize(4 * static_cast<std::size_t>(target.nF));
  if (closest != nullptr) closest->resize(n);
  const std::int32_t W = coverage.width, H = coverage.height;
  const double limit = search.maxDistance;
  const bool limited = limit < kInf;
  const double limit2 = limit * limit;
  // Faces in chunks, so that progress can be told between them.
  constexpr std::int32_t kFacesPerChunk = 32768;
  for (std::int32_t first = 0; first < target.nF; first += std::min(kFacesPerChunk, target.nF - first)) {
    const std::int32_t last = first + std::min(kFacesPerChunk, target.nF - first);
#pragma omp parallel
    {
      // The source face that held the last texel's closest point on this
      // thread: its distance bounds the next texel's search, and texels come
      // in rows, faces mostly beside the one before.
      std::int32_t near = -1;
      // Faces over a stack of many near-coincident source layers are
      // answered among all the layers at once (the tree would work out the
      // closest point of each layer for every texel): tried when a face's
      // tree query tests many faces, and kept for the faces after it while
      // they stay crowded. Either way the answers are the same exact ones.
      DenseSearch dense;
      FaceSearch candidates;
      bool crowdedBefore = false;
      const auto tryDense = [&](std::int32_t j) {
        try {
          return PrepareDenseSearch(source, target, search.tree, j, dense);
        } catch (const std::bad_alloc&) {
          dense = DenseSearch{};  // without it, the tree answers
          return false;
        }
      };
#pragma omp for schedule(dynamic, 64)
      for (std::int32_t j = first; j < last; ++j) {
        double* J = &matches.jacobian[4 * static_cast<std::size_t>(j)];
        std::fill(J, J + 4, kNaN);
        const std::int64_t begin = coverage.faceStart[static_cast<std::size_t>(j)];
        const std::int64_t end = coverage.faceStart[static_cast<std::size_t>(j) + 1];
        if (begin == end) continue;
        const double* T[3] = {FaceCorner(target, j, 0), FaceCorner(target, j, 1), FaceCorner(target, j, 2)};
        // Faces that are not over a stack of layers get a short list of the
        // source faces that can hold any of their texels' closest points.
        FacePlan plan = FacePlan::OneByOne;
        if (!crowdedBefore && end - begin >= kTexelsForAList) {
          try {
            plan = PrepareFaceSearch(source, target, search.tree, search.sameFaces, j, limit, candidates);
          } catch (const std::bad_alloc&) {
            plan = FacePlan::OneByOne;  // the tree answers without a list
          }
        } else if (limited && TriangleBeyond(search.tree, T, limit)) {
          plan = FacePlan::Beyond;
        }
        if (plan == FacePlan::Beyond) {
          // No texel of the face comes within the distance limit.
          for (std::int64_t i = begin; i < end; ++i) {
            double* uv = &matches.uv[2 * static_cast<std::size_t>(i)];
            uv[0] = uv[1] = kNaN;
            if (closest != nullptr) {
              double a[3], X[3];
              TexelOnFace(target, j, W, H, coverage.texels[static_cast<std::size_t>(i)], a, X);
              (*closest)[static_cast<std::size_t>(i)] = Unreached(X);
            }
          }
          continue;
        }
        const bool shortList = plan == FacePlan::Candidates;
        std::size_t hint = 0;
        // A source face with the very corners of this one holds every texel
        // of it at distance zero (up to rounding).
        if (!shortList) {
          const std::int32_t twin = FindSameFace(search.sameFaces, source, T, j);
          if (twin >= 0) near = twin;
        }
        double prevDistance = kInf, prev[3] = {0.0, 0.0, 0.0};
        bool crowded = crowdedBefore && tryDense(j), tried = crowdedBefore;
        // The face's lookups spread by the closest face of its first texel;
        // when that texel lies beyond the limit, its point (and how it was
        // searched) waits here for the first texel within it.
        bool jacobianWaits = false, firstCrowded = false;
        double firstX[3] = {0.0, 0.0, 0.0};
        for (std::int64_t i = begin; i < end; ++i) {
          double a[3], X[3];
          TexelOnFace(target, j, W, H, coverage.texels[static_cast<std::size_t>(i)], a, X);
          const bool crowdedHere = crowded;
          ClosestPoint cp;
          bool within = true;
          if (shortList && std::min({a[0], a[1], a[2]}) > candidates.safeWeight) {
            // Deep inside the face: candidate 0 is the closest.
            cp.face = candidates.face[0];
            cp.sqrD = DistanceToCandidate(source, candidates, 0, X, cp.point);
            within = !(limited && cp.sqrD > limit2);
          } else if (shortList && ClosestAmongCandidates(source, candidates, X, a, hint, cp)) {
            within = !(limited && cp.sqrD > limit2);
          } else if (crowded && ClosestAmongDense(source, dense, X, limit, cp)) {
            within = !(limited && cp.sqrD > limit2);
          } else {
            // Two bounds of the distance: the previous texel's plus the step
            // from it, and the distance to the face that held the previous
            // closest point (any face's distance bounds the closest one's;
            // rounded up a little so that rounding never puts the answer
            // beyond it). Either way the answer is exact.
            double bound = kInf;
            if (i > begin) {
              const double dx = X[0] - prev[0], dy = X[1] - prev[1], dz = X[2] - prev[2];
              bound = prevDistance + std::sqrt(dx * dx + dy * dy + dz * dz);
              if (!std::isfinite(bound)) bound = kInf;
            }
            if (near >= 0) bound = std::min(bound, DistanceBound(source, near, X));
            std::int64_t tested = 0;
            within = QueryClosestPointWithin(search.tree, X, bound, limit, cp, &tested);
            if (!tried && tested > kCrowdedQuery) {
              tried = true;
              crowded = tryDense(j);
            }
          }
          prevDistance = within ? std::sqrt(cp.sqrD) : kInf;
          std::copy(X, X + 3, prev);
          if (!std::isfinite(prevDistance)) prevDistance = kInf;
          double* uv = &matches.uv[2 * static_cast<std::size_t>(i)];
          if (!within) {
            uv[0] = uv[1] = kNaN;
            if (closest != nullptr) (*closest)[static_cast<std::size_t>(i)] = Unreached(X);
            if (i == begin) {
              jacobianWaits = true;
              firstCrowded = crowdedHere;
              std::copy(X, X + 3, firstX);
            }
            continue;
          }
          if (std::isfinite(cp.sqrD)) near = cp.face;
          SourceUV(source, cp.face, cp.point, uv);
          if (closest != nullptr) (*closest)[static_cast<std::size_t>(i)] = cp;
          if (i == begin) FaceJacobian(source, target, j, cp.face, W, H, J);
          if (jacobianWaits) {
            // The first texel's closest face, found as an unlimited run finds it.
            ClosestPoint atFirst;
            if (!(firstCrowded && ClosestAmongDense(source, dense, firstX, kInf, atFirst))) {
              atFirst = QueryClosestPoint(search.tree, firstX, DistanceBound(source, cp.face, firstX));
            }
            FaceJacobian(source, target, j, atFirst.face, W, H, J);
            jacobianWaits = false;
          }
        }
        crowdedBefore = crowded;
      }
    }
    if (progress) progress(last, target.nF);
  }
}

void TransferByTexels(const Mesh& source, const Mesh& target, Texture* const* textures, int count,
                      TexelTimes* times, const FacesDone& progress, const TexelSearch* started,
                      double maxDistance) {
  TexelTimes spent;
  Clocks start = Now();
  TexelSearch own;
  if (started == nullptr) StartTexelSearch(source, own, maxDistance);
  const TexelSearch& search = started != nullptr ? *started : own;
  struct Mask {
    std::int32_t width, height;
    ChartMask mask;
  };
  std::vector<Mask> masks;  // one per input size, made when first needed
  std::vector<bool> done(static_cast<std::size_t>(count), false);
  // Output sizes, for the progress over all of them.
  std::int64_t sizes = 0, sizesDone = 0;
  for (int t = 0; t < count; ++t) {
    bool seen = false;
    for (int u = 0; u < t; ++u) {
      seen = seen || (textures[u]->outWidth == textures[t]->outWidth &&
                      textures[u]->outHeight == textures[t]->outHeight);
    }
    sizes += seen ? 0 : 1;
  }
  TexelCoverage coverage;
  TexelMatches matches;
  for (int first = 0; first < count; ++first) {
    if (done[static_cast<std::size_t>(first)]) continue;
    const std::int32_t W = textures[first]->outWidth, H = textures[first]->outHeight;
    BuildTexelCoverage(target, W, H, coverage);
    FacesDone told;
    if (progress) {
      told = [&](std::int32_t faces, std::int32_t total) {
        progress(static_cast<std::int32_t>((sizesDone * total + faces) / sizes), total);
      };
    }
    MatchTexels(source, target, search, coverage, matches, nullptr, told);
    ++sizesDone;
    Clocks matched = Now();
    spent.matchWall += matched.wall - start.wall;
    spent.matchCpu += matched.cpu - start.cpu;
    for (int t = first; t < count; ++t) {
      Texture& texture = *textures[t];
      if (done[static_cast<std::size_t>(t)] || texture.outWidth != W || texture.outHeight != H) continue;
      done[static_cast<std::size_t>(t)] = true;
      if (!texture.tileNumbers.empty() || texture.wrapInput) {
        // A tile set or a repeating input reads through its tiles.
        LookupTexelsThroughTiles(source, target, coverage, matches, texture);
        continue;
      }
      auto found = std::find_if(masks.begin(), masks.end(), [&](const Mask& m) {
        return m.width == texture.width && m.height == texture.height;
      });
      if (found == masks.end()) {
        masks.push_back(Mask{texture.width, texture.height, ChartMask{}});
        BuildChartMask(source, texture.width, texture.height, masks.back().mask);
        found = masks.end() - 1;
      }
      SourceImage image;
      image.channels = std::min(4, std::max(1, texture.channels));
      image.width = texture.width;
      image.height = texture.height;
      image.mask = &found->mask;
      const std::size_t texels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
      float* acc[4] = {nullptr, nullptr, nullptr, nullptr};
      for (int c = 0; c < image.channels; ++c) {
        image.plane[c] = texture.InPlane(c).data();
        texture.AccPlane(c).assign(texels, 0.0f);
        acc[c] = texture.AccPlane(c).data();
      }
      texture.weight.assign(texels, 0.0f);
      float* weight = texture.weight.data();
#pragma omp parallel for schedule(dynamic, 256)
      for (std::int32_t j = 0; j < target.nF; ++j) {
        const std::int64_t begin = coverage.faceStart[static_cast<std::size_t>(j)];
        const std::int64_t end = coverage.faceStart[static_cast<std::size_t>(j) + 1];
        if (begin == end) continue;
        const double* J = &matches.jacobian[4 * static_cast<std::size_t>(j)];
        const int k = FootprintLookups(image, J);
        for (std::int64_t i = begin; i < end; ++i) {
          const double* uv = &matches.uv[2 * static_cast<std::size_t>(i)];
          float colour[4];
          if (!LookupColour(image, uv[0], uv[1], J, k, colour)) continue;
          const std::int32_t texel = coverage.texels[static_cast<std::size_t>(i)];
          for (int c = 0; c < image.channels; ++c) acc[c][texel] = colour[c];
          weight[texel] = 1.0f;
        }
      }
      start = Now();
      spent.lookupWall += start.wall - matched.wall;
      spent.lookupCpu += start.cpu - matched.cpu;
      matched = start;
    }
  }
  if (times != nullptr) *times = spent;
}

}  // namespace texshift
