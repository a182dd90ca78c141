#include "transfer/correspondence.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <random>

#include <omp.h>

#include "transfer/barycentric.hpp"
#include "transfer/sampling.hpp"

namespace texshift {

BatchSeeds DrawBatchSeeds() {
  std::random_device device;
  BatchSeeds seeds{};
  for (std::uint32_t& s : seeds) s = static_cast<std::uint32_t>(device());
  return seeds;
}

void LookupSourceUVs(const Mesh& source, const std::vector<UVSample>& targetUVs,
                     const std::vector<std::int32_t>& closestFaces,
                     const std::vector<double>& closestPoints, std::vector<UVSample>& sourceUVs) {
  const std::size_t n = targetUVs.size();
  sourceUVs.resize(n);
  const double* V = source.flatV.data();
  const double* TC = source.flatTC.data();
  for (std::size_t j = 0; j < n; ++j) {
    const std::int32_t f = closestFaces[j];
    const std::int32_t* idx = &source.flatF[3 * static_cast<std::size_t>(f)];
    const std::int32_t* tdx = &source.flatFTC[3 * static_cast<std::size_t>(f)];
    const std::array<float, 3> w =
        BarycentricCoords(V + 3 * static_cast<std::size_t>(idx[0]), V + 3 * static_cast<std::size_t>(idx[1]),
                          V + 3 * static_cast<std::size_t>(idx[2]), &closestPoints[3 * j]);
    const double* UV0 = TC + 2 * static_cast<std::size_t>(tdx[0]);
    const double* UV1 = TC + 2 * static_cast<std::size_t>(tdx[1]);
    const double* UV2 = TC + 2 * static_cast<std::size_t>(tdx[2]);
    const double w0 = w[0], w1 = w[1], w2 = w[2];
    sourceUVs[j].u = (w0 * UV0[0] + w1 * UV1[0]) + w2 * UV2[0];
    sourceUVs[j].v = (w0 * UV0[1] + w1 * UV1[1]) + w2 * UV2[1];
  }
}

void BuildCorrespondences(const Mesh& source, const Mesh& target, const BatchSeeds& seeds,
                          UVBatches& targetUVBatches, UVBatches& sourceUVBatches) {
  // The source mesh never changes during a run, so one tree serves every batch.
  ClosestPointTree tree;
  BuildClosestPointTree(source, omp_get_max_threads(), tree);

  const std::size_t nF = static_cast<std::size_t>(target.nF);
  // All result lists are sized here, on the calling thread, so an allocation
  // failure surfaces as an exception instead of inside the parallel region.
  for (int b = 0; b < kBatchCount; ++b) {
    targetUVBatches[b].assign(nF, UVSample{});
    sourceUVBatches[b].assign(nF, UVSample{});
  }

  bool outOfMemory = false;
#pragma omp parallel
  {
    // Per-thread scratch, reused by every batch the thread runs.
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
      // Consecutive samples start from a bound carried over from the previous
      // one: its distance plus how far the query point moved.
      double prevDistance = std::numeric_limits<double>::infinity();
      const double* prev = nullptr;
      for (std::size_t j = 0; j < nF; ++j) {
        const double* p = &samplePoints[3 * j];
        double bound = std::numeric_limits<double>::infinity();
        if (prev) {
          const double dx = p[0] - prev[0], dy = p[1] - prev[1], dz = p[2] - prev[2];
          bound = prevDistance + std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        const ClosestPoint cp = QueryClosestPoint(tree, p, bound);
        closestFaces[j] = cp.face;
        closestPoints[3 * j] = cp.point[0];
        closestPoints[3 * j + 1] = cp.point[1];
        closestPoints[3 * j + 2] = cp.point[2];
        const double d = std::sqrt(cp.sqrD);
        if (std::isfinite(d)) {
          prevDistance = d;
          prev = p;
        } else {
          prev = nullptr;
        }
      }
      LookupSourceUVs(source, targetUVBatches[b], closestFaces, closestPoints, sourceUVBatches[b]);
    }
  }
  if (outOfMemory) throw std::bad_alloc();
}

}  // namespace texshift
