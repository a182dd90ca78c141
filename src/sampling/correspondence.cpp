// The sampling method's correspondence driver: draws the samples of a range
// of target faces, batch by batch, then answers them face by face: the
// face's vector lanes (face_lanes) settle what they can, the search layer's
// per-point entry the rest one by one.
#include "sampling/correspondence.hpp"

#include <algorithm>
#include <exception>
#include <cmath>
#include <limits>
#include <new>
#include <random>

#include <omp.h>

#include "mesh/pixel_frame.hpp"
#include "sampling/target_sampling.hpp"
#include "search/face_lanes.hpp"
#include "search/uv_frame.hpp"

namespace texshift {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// How many faces ahead the sample lists are fetched into cache.
constexpr std::int32_t kPrefetchAhead = 4;

// Marks a sample that carries no colour: its closest source point lies
// beyond the distance limit.
inline void DropSample(UVSample& targetUV, UVSample& sourceUV) {
  targetUV = UnmatchedSample();
  sourceUV = UVSample{kNaN, kNaN};
}

// Draws first, batch by batch: face j of batch b takes outputs 2j and 2j + 1
// of the batch's engine, which carries on from the previous range. They wait
// in the target lists (n entries each) until their face is matched.
void DrawRange(CorrespondenceRun& run, std::size_t n, UVBatches& targetUVBatches) {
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
}

// One range being matched, as every thread sees it.
struct RangeJob {
  const SourceSearch& search;
  const MeshView& target;
  const CorrespondenceRun& run;
  std::int32_t begin;
  std::size_t n;  // faces in the range
  UVBatches& targetUVBatches;
  UVBatches& sourceUVBatches;
  SamplePoints* points;  // null: the samples' points are not kept
  SampleDistances* distances;  // null: the samples' distances are not kept
};

// Notes sample i of batch b's distance, when the job keeps them.
inline void NoteDistance(const RangeJob& job, int b, std::size_t i, double distance) {
  if (job.distances != nullptr) (*job.distances)[static_cast<std::size_t>(b)][i] = static_cast<float>(distance);
}

// One thread's working state, reused from face to face.
struct FaceWork {
  PointSearch ps;
  FaceSamples fs;
  // Which samples the face lanes settled on candidate 0 (kept only when
  // the samples' points are).
  unsigned char firstDone[kBatchCount];
};

// Notes in `point` the source point on face f nearest to X (f's closest
// point, which the search found) and the target weights of draws r1, r2.
void NotePoint(const MeshView& source, std::int32_t f, const double* X, float r1, float r2, SamplePoint& point) {
  double a[3], w[3];
  SampleWeights(r1, r2, a);
  PointWeights(source, f, X, w);
  point.sourceFace = f;
  for (int k = 0; k < 3; ++k) {
    point.source[k] = static_cast<float>(w[k]);
    point.target[k] = static_cast<float>(a[k]);
  }
}

// How a face's turn ended.
enum class FaceOutcome { Matched, OtherTile, OutOfMemory };

// The face's 128 samples in vector lanes: what the candidate list settles
// without a search of its own (fs.done).
template <bool kPoints>
void SolveLanes(const RangeJob& job, std::size_t i, const double* const T[3], const UVFrame& targetFrame,
                FaceWork& w) {
  FaceSearch& search = w.ps.candidates;
  FaceSamples& fs = w.fs;
  if (!search.hasFrame[0]) {
    search.frame[0] = MakeUVFrame(job.search.source, search.face[0]);
    search.hasFrame[0] = true;
  }
  for (int b = 0; b < kBatchCount; ++b) {
    const UVSample& draw = job.targetUVBatches[b][i];
    fs.r1[b] = static_cast<float>(draw.u);
    fs.r2[b] = static_cast<float>(draw.v);
  }
  SolveFaceLanes(T, targetFrame, search, search.frame[0], fs);
  if constexpr (kPoints) std::copy(fs.done, fs.done + kBatchCount, w.firstDone);
  // Many samples left: settle what the candidates' planes and edges can.
  int left = 0;
  for (int b = 0; b < kBatchCount; ++b) left += fs.done[b] == 0;
  bool allProject = true;
  for (std::size_t c = 0; c < search.count; ++c) allProject = allProject && search.projection[c].usable;
  if (left > kBatchCount / 4 && allProject) SolveCandidateLanes(job.search.source, search, fs);
}

// One sample the lanes left: its point and target UV from its draws (in
// targetUV), then its closest source point through the search layer.
template <bool kPoints>
void AnswerSample(const RangeJob& job, std::int32_t j, const double* const T[3], const UVFrame& targetFrame,
                  PointSearch& ps, UVSample& targetUV, UVSample& sourceUV, SamplePoint* point, int b) {
  double a[3], X[3];
  const float r1 = static_cast<float>(targetUV.u), r2 = static_cast<float>(targetUV.v);
  SampleWeights(r1, r2, a);
  PointAtWeights(T[0], T[1], T[2], a, X);
  targetUV = UVInFrame(targetFrame, X);
  ClosestPoint cp;
  if (!ClosestToPoint(job.search, job.target, j, ps, X, a, cp)) {
    DropSample(targetUV, sourceUV);
    NoteDistance(job, b, static_cast<std::size_t>(j - job.begin), kInf);
    return;
  }
  NoteDistance(job, b, static_cast<std::size_t>(j - job.begin), std::sqrt(cp.sqrD));
  if constexpr (kPoints) NotePoint(job.search.source, cp.face, cp.point, r1, r2, *point);
  FaceSearch& search = ps.candidates;
  if (ps.shortList && search.face[ps.hint] == cp.face) {
    if (!search.hasFrame[ps.hint]) {
      search.frame[ps.hint] = MakeUVFrame(job.search.source, cp.face);
      search.hasFrame[ps.hint] = true;
    }
    sourceUV = UVInFrame(search.frame[ps.hint], cp.point);
  } else {
    sourceUV = UVAtPoint(job.search.source, cp.face, cp.point);
  }
}

// Matches the 128 samples of target face j (entry i of the lists): one
// candidate search (or crowded set) for the face, then the lanes, then the
// samples they leave one by one.
template <bool kPoints>
FaceOutcome CorrespondFace(const RangeJob& job, std::int32_t j, FaceWork& w) {
  const std::size_t i = static_cast<std::size_t>(j - job.begin);
  if constexpr (kPoints) {
    // Samples left without a source point keep this.
    for (int b = 0; b < kBatchCount; ++b) (*job.points)[static_cast<std::size_t>(b)][i].sourceFace = -1;
  }
  if (job.run.faceTile != nullptr && job.run.faceTile[j] != job.run.tile) {
    for (int b = 0; b < kBatchCount; ++b) {
      job.targetUVBatches[b][i] = UVSample{kNaN, kNaN};
      job.sourceUVBatches[b][i] = UVSample{kNaN, kNaN};
      NoteDistance(job, b, i, kNaN);
    }
    return FaceOutcome::OtherTile;
  }
  const SourceSearch& search = job.search;
  PointSearch& ps = w.ps;
  try {
    const FacePlan plan = PrepareFaceSearch(search.source, job.target, search.tree, search.sameFaces, j,
                                            search.maxDistance, ps.candidates);
    if (plan == FacePlan::Beyond) {
      // No sample of the face comes within the distance limit.
      for (int b = 0; b < kBatchCount; ++b) {
        DropSample(job.targetUVBatches[b][i], job.sourceUVBatches[b][i]);
        NoteDistance(job, b, i, kInf);
      }
      return FaceOutcome::Matched;
    }
    // Too many candidates for the lanes: a stack of layers is tested point
    // by point against all of them, not through the tree.
    const bool shortList = plan == FacePlan::Candidates;
    const bool crowded = !shortList && PrepareDenseSearch(search.source, job.target, search.tree, j, ps.dense);
    BeginFacePoints(ps, shortList, crowded, true);
  } catch (const std::bad_alloc&) {
    return FaceOutcome::OutOfMemory;
  }
  const double* T[3] = {FaceCorner(job.target, j, 0), FaceCorner(job.target, j, 1), FaceCorner(job.target, j, 2)};
  const UVFrame targetFrame = MakeUVFrame(job.target, j);
  // A face's samples sit one in each of the 128 lists; fetch those of a
  // face a little ahead while this one is worked on.
  if (i + kPrefetchAhead < job.n) {
    for (int b = 0; b < kBatchCount; ++b) {
      __builtin_prefetch(job.targetUVBatches[b].data() + i + kPrefetchAhead, 1);
      __builtin_prefetch(job.sourceUVBatches[b].data() + i + kPrefetchAhead, 1);
    }
  }
  // With a short list, most samples are settled by the lanes.
  if (ps.shortList) SolveLanes<kPoints>(job, i, T, targetFrame, w);
  const double limit = search.maxDistance;
  for (int b = 0; b < kBatchCount; ++b) {
    UVSample& targetUV = job.targetUVBatches[b][i];
    UVSample& sourceUV = job.sourceUVBatches[b][i];
    SamplePoint* point = nullptr;
    if constexpr (kPoints) point = &(*job.points)[static_cast<std::size_t>(b)][i];
    if (ps.shortList && w.fs.done[b]) {
      ps.hint = 0;
      if (limit < kInf && w.fs.d2[b] > limit * limit) {
        DropSample(targetUV, sourceUV);
        NoteDistance(job, b, i, kInf);
      } else {
        NoteDistance(job, b, i, std::sqrt(static_cast<double>(w.fs.d2[b])));
        targetUV = UVSample{w.fs.tu[b], w.fs.tv[b]};
        sourceUV = UVSample{w.fs.su[b], w.fs.sv[b]};
        if constexpr (kPoints) {
          // Settled by the face lanes on candidate 0, or by the candidate
          // lanes on the winner; the point is X's projection onto it.
          const std::int64_t c = w.firstDone[b] ? 0 : w.fs.winner[b];
          const double X[3] = {w.fs.X[0][b], w.fs.X[1][b], w.fs.X[2][b]};
          NotePoint(search.source, ps.candidates.face[static_cast<std::size_t>(c)], X, w.fs.r1[b], w.fs.r2[b], *point);
        }
      }
      continue;
    }
    AnswerSample<kPoints>(job, j, T, targetFrame, ps, targetUV, sourceUV, point, b);
  }
  return FaceOutcome::Matched;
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

void StartCorrespondences(const SourceSearch& search, const BatchSeeds& seeds, CorrespondenceRun& run) {
  run.search = &search;
  run.engines.assign(kBatchCount, MersenneTwister{});
  for (int b = 0; b < kBatchCount; ++b) SeedMersenneTwister(run.engines[static_cast<std::size_t>(b)], seeds[b]);
  run.nextFace = 0;
}

void CorrespondFaces(const MeshView& target, CorrespondenceRun& run, std::int32_t end,
                     UVBatches& targetUVBatches, UVBatches& sourceUVBatches,
                     const std::function<void(std::int32_t)>& facesDone, SamplePoints* points,
                     SampleDistances* distances) {
  const std::int32_t begin = run.nextFace;
  const std::size_t n = static_cast<std::size_t>(end - begin);
  for (int b = 0; b < kBatchCount; ++b) {
    // Within capacity after the first range of a run: nothing is allocated.
    targetUVBatches[b].resize(n);
    sourceUVBatches[b].resize(n);
    if (points != nullptr) (*points)[static_cast<std::size_t>(b)].resize(n);
    if (distances != nullptr) (*distances)[static_cast<std::size_t>(b)].resize(n);
  }
  run.nextFace = end;
  DrawRange(run, n, targetUVBatches);

  // Then face by face: the face's 128 samples share one candidate search.
  const RangeJob job{*run.search, target, run, begin, n, targetUVBatches, sourceUVBatches, points, distances};
  bool outOfMemory = false;
  // Faces done, counted by every thread; the calling thread (number 0 of the
  // team) reports it between its own faces. What the report throws stops the
  // loop and is thrown on after it.
  std::int32_t done = 0;
  std::exception_ptr reportFailure;
  bool stop = false;
#pragma omp parallel
  {
    FaceWork work;
    bool ready = true;
    try {
      // Reserved in full: the list never grows inside the loop.
      work.ps.candidates.faces.reserve(4 * kMaxCandidates);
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
      const FaceOutcome outcome =
          points != nullptr ? CorrespondFace<true>(job, j, work) : CorrespondFace<false>(job, j, work);
      if (outcome == FaceOutcome::OutOfMemory) {
#pragma omp atomic write
        outOfMemory = true;
        ready = false;
      } else if (outcome == FaceOutcome::Matched) {
#pragma omp atomic update
        ++done;
      }
    }
  }
  if (reportFailure) std::rethrow_exception(reportFailure);
  if (outOfMemory) throw std::bad_alloc();
}

}  // namespace texshift
