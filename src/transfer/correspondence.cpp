// The sampling method's correspondence driver: draws the samples of a range
// of target faces, batch by batch, then answers them face by face with the
// face's candidate search (face_search) and vector lanes (face_lanes), the
// samples these leave one by one. Also the plain reference route.
#include "transfer/correspondence.hpp"

#include <algorithm>
#include <exception>
#include <cmath>
#include <limits>
#include <new>
#include <random>

#include <omp.h>

#include "transfer/dense_search.hpp"
#include "transfer/face_lanes.hpp"
#include "transfer/face_search.hpp"
#include "transfer/sampling.hpp"

namespace texshift {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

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

// Marks a sample that carries no colour: its closest source point lies
// beyond the distance limit.
inline void DropSample(UVSample& targetUV, UVSample& sourceUV) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  targetUV = UnmatchedSample();
  sourceUV = UVSample{nan, nan};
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
  // Built first: the tree takes its groups of faces with the same corners
  // from it.
  BuildSameFaceIndex(source, run.sameFaces);
  BuildClosestPointTree(source, omp_get_max_threads(), run.tree, SameCorners::Collapse, &run.sameFaces);
  run.engines.assign(kBatchCount, MersenneTwister{});
  for (int b = 0; b < kBatchCount; ++b) SeedMersenneTwister(run.engines[static_cast<std::size_t>(b)], seeds[b]);
  run.nextFace = 0;
}

void CorrespondFaces(const Mesh& source, const Mesh& target, CorrespondenceRun& run,
                     std::int32_t end, UVBatches& targetUVBatches, UVBatches& sourceUVBatches,
                     const std::function<void(std::int32_t)>& facesDone) {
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
  const double limit = run.maxDistance;
  const bool limited = limit < kInf;
  const double limit2 = limit * limit;
  bool outOfMemory = false;
  // Faces done, counted by every thread; the calling thread (number 0 of the
  // team) reports it between its own faces. What the report throws stops the
  // loop and is thrown on after it.
  std::int32_t done = 0;
  std::exception_ptr reportFailure;
  bool stop = false;
#pragma omp parallel
  {
    FaceSearch search;
    DenseSearch dense;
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
      bool stopped;
#pragma omp atomic read
      stopped = stop;
      if (stopped) continue;
      if (facesDone && omp_get_thread_num() == 0) {
        std::int32_t sofar;
#pragma omp atomic read
        sofar = done;
        try {
          facesDone(sofar);
        } catch (...) {
          reportFailure = std::current_exception();
#pragma omp atomic write
          stop = true;
          continue;
        }
      }
      const std::size_t i = static_cast<std::size_t>(j - begin);  // entry in the lists
      if (run.faceTile != nullptr && run.faceTile[j] != run.tile) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (int b = 0; b < kBatchCount; ++b) {
          targetUVBatches[b][i] = UVSample{nan, nan};
          sourceUVBatches[b][i] = UVSample{nan, nan};
        }
        continue;
      }
      bool shortList = false, crowded = false;
      try {
        const FacePlan plan = PrepareFaceSearch(source, target, tree, run.sameFaces, j, limit, search);
        if (plan == FacePlan::Beyond) {
          // No sample of the face comes within the distance limit.
          for (int b = 0; b < kBatchCount; ++b) DropSample(targetUVBatches[b][i], sourceUVBatches[b][i]);
#pragma omp atomic update
          ++done;
          continue;
        }
        shortList = plan == FacePlan::Candidates;
        // Too many candidates for the lanes: a stack of layers is tested
        // point by point against all of them, not through the tree.
        crowded = !shortList && PrepareDenseSearch(source, target, tree, j, dense);
      } catch (const std::bad_alloc&) {
#pragma omp atomic write
        outOfMemory = true;
        ready = false;
        continue;
      }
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
          hint = 0;
          if (limited && fs.d2[b] > limit2) {
            DropSample(targetUV, sourceUV);
            continue;
          }
          targetUV = UVSample{fs.tu[b], fs.tv[b]};
          sourceUV = UVSample{fs.su[b], fs.sv[b]};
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
        } else if (crowded && ClosestAmongDense(source, dense, X, limit, cp)) {
          // Settled among the stack's layers.
        } else if (!shortList || !ClosestAmongCandidates(source, search, X, a, hint, cp)) {
          // Successive samples of one face are close: the previous distance
          // plus the distance moved bounds the next one.
          const double dx = X[0] - prev[0], dy = X[1] - prev[1], dz = X[2] - prev[2];
          const double bound = prevDistance + std::sqrt(dx * dx + dy * dy + dz * dz);
          const bool within = QueryClosestPointWithin(tree, X, std::isfinite(bound) ? bound : kInf, limit, cp);
          std::copy(X, X + 3, prev);
          prevDistance = within ? std::sqrt(cp.sqrD) : kInf;
          if (!std::isfinite(prevDistance)) prevDistance = kInf;
          if (!within) {
            DropSample(targetUV, sourceUV);
            continue;
          }
        }
        if (limited && cp.sqrD > limit2) {
          DropSample(targetUV, sourceUV);
          continue;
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
#pragma omp atomic update
      ++done;
    }
  }
  if (reportFailure) std::rethrow_exception(reportFailure);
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
