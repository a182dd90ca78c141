#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "mesh/mesh.hpp"
#include "transfer/closest_point.hpp"
#include "transfer/uv_sample.hpp"

namespace texshift {

// One seed per batch for the batch's random engine.
using BatchSeeds = std::array<std::uint32_t, kBatchCount>;

// Reads one value of the system's nondeterministic random device per batch.
BatchSeeds DrawBatchSeeds();

// Runs the kBatchCount batches in parallel: batch b samples every face of
// `target` with seeds[b] into targetUVBatches[b] and matches each sample to
// its closest point on `source`, storing that point's source-layout UV in
// sourceUVBatches[b]; both lists end with target.nF entries. Both meshes must
// have passed ValidateMesh, `source` with at least one face. Throws
// std::bad_alloc or std::runtime_error (tree build) on failure.
void BuildCorrespondences(const Mesh& source, const Mesh& target, const BatchSeeds& seeds,
                          UVBatches& targetUVBatches, UVBatches& sourceUVBatches);

// Interpolates the source layout at each closest point: entry j of sourceUVs
// (resized to targetUVs.size()) gets the UV of closestPoints[3j..3j+2] on
// source face closestFaces[j]. closestFaces and closestPoints hold at least
// targetUVs.size() (resp. 3×) entries, with faces valid for `source`.
void LookupSourceUVs(const Mesh& source, const std::vector<UVSample>& targetUVs,
                     const std::vector<std::int32_t>& closestFaces,
                     const std::vector<double>& closestPoints, std::vector<UVSample>& sourceUVs);

}  // namespace texshift
