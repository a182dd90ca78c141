/*
 * Pairs one random point per target face and batch with its closest point on the source, and
 * records the UV at both ends. One route hands all faces to CorrespondFaces as a single range. The
 * other builds a closest-point tree, then samples, queries and interpolates within each batch, in
 * that order because each step reads arrays the previous one filled. Threads there split the
 * batches, each writing its own batches' lists through private scratch arrays.
 */
#include "sampling/reference_correspondence.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <random>

#include <omp.h>

#include "sampling/target_sampling.hpp"
#include "search/closest_point.hpp"
#include "search/uv_frame.hpp"

namespace texshift {
namespace {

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

}  // namespace

void BuildCorrespondences(const MeshView& source, const MeshView& target, const BatchSeeds& seeds,
                          UVBatches& targetUVBatches, UVBatches& sourceUVBatches) {
  SourceSearch search;
  StartSourceSearch(source, std::numeric_limits<double>::infinity(), search);
  CorrespondenceRun run;
  StartCorrespondences(search, seeds, run);
  CorrespondFaces(target, run, target.nF, targetUVBatches, sourceUVBatches);
}

void BuildCorrespondencesPlain(const MeshView& source, const MeshView& target, const BatchSeeds& seeds,
                               UVBatches& targetUVBatches, UVBatches& sourceUVBatches) {
  ClosestPointTree tree;
  BuildClosestPointTree(source, omp_get_max_threads(), tree);
  const std::size_t nF = static_cast<std::size_t>(target.nF);
  SizeBatches(nF, targetUVBatches, sourceUVBatches);

  // An exception must not leave an OpenMP parallel region, so a failed allocation is only flagged
  // inside and thrown again after the threads have joined.
  bool outOfMemory = false;
#pragma omp parallel
  {
    std::vector<double> samplePoints, closestPoints;
    std::vector<std::int32_t> closestFaces;
    bool ready = true;
    try {
      // Capacity is enough here because SampleTargetSurface sets the size itself, without
      // allocating again; the other two arrays are written by index and need their full size now.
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
      // Every thread must still reach the worksharing loop, so one without buffers passes over its
      // batches; their unwritten entries go unused because the call ends in a throw.
      if (!ready) continue;
      SampleTargetSurface(target, seeds[b], samplePoints, targetUVBatches[b]);
      for (std::size_t j = 0; j < nF; ++j) {
        const ClosestPoint cp = QueryClosestPoint(tree, &samplePoints[3 * j], std::numeric_limits<double>::infinity());
        closestFaces[j] = cp.face;
        std::copy(cp.point, cp.point + 3, &closestPoints[3 * j]);
      }
      LookupSourceUVs(source, targetUVBatches[b], closestFaces, closestPoints, sourceUVBatches[b]);
    }
  }
  if (outOfMemory) throw std::bad_alloc();
}

void SampleTargetSurface(const MeshView& target, std::uint32_t seed, std::vector<double>& samplePoints,
                         UVList& targetUVs) {
  const std::int32_t nF = target.nF;
  std::mt19937 engine(seed);
  samplePoints.assign(3 * static_cast<std::size_t>(nF), 0.0);
  targetUVs.assign(static_cast<std::size_t>(nF), UVSample{});

  for (std::int32_t j = 0; j < nF; ++j) {
    // Two separate statements fix the order of the draws; as arguments of one call their
    // evaluation order would be unspecified.
    const float r1 = DrawUnit(engine);
    const float r2 = DrawUnit(engine);
    double* X = &samplePoints[3 * static_cast<std::size_t>(j)];
    SamplePointOnFace(FaceCorner(target, j, 0), FaceCorner(target, j, 1), FaceCorner(target, j, 2),
                      r1, r2, X);
    targetUVs[j] = UVAtPoint(target, j, X);
  }
}

void LookupSourceUVs(const MeshView& source, const UVList& targetUVs,
                     const std::vector<std::int32_t>& closestFaces,
                     const std::vector<double>& closestPoints, UVList& sourceUVs) {
  // Only the length of targetUVs is used, so longer scratch arrays are fine; sample 2, for
  // example, reads its point from entries 6 to 8.
  const std::size_t n = targetUVs.size();
  sourceUVs.resize(n);
  for (std::size_t j = 0; j < n; ++j) sourceUVs[j] = UVAtPoint(source, closestFaces[j], &closestPoints[3 * j]);
}

}  // namespace texshift
