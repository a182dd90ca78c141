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

// Fills the kBatchCount batches: batch b samples every face of `target` with
// an engine seeded by seeds[b] (as SampleTargetSurface does) into
// targetUVBatches[b], and matches each sample to its closest point on
// `source`, storing that point's source-layout UV in sourceUVBatches[b]; both
// lists end with target.nF entries. Both meshes must have passed ValidateMesh,
// `source` with at least one face. Throws std::bad_alloc or
// std::runtime_error (tree build) on failure.
//
// The work is organised per target face: one pair of tree queries bounds the
// source faces that can hold any of the face's samples' closest points, and
// the samples are tested against that short list. The results are those of
// one exact query per sample (BuildCorrespondencesPlain).
void BuildCorrespondences(const Mesh& source, const Mesh& target, const BatchSeeds& seeds,
                          UVBatches& targetUVBatches, UVBatches& sourceUVBatches);

// The same results by the direct route: per batch, sample, then one exact
// closest-point query per sample. Slower; kept as the reference.
void BuildCorrespondencesPlain(const Mesh& source, const Mesh& target, const BatchSeeds& seeds,
                               UVBatches& targetUVBatches, UVBatches& sourceUVBatches);

// Interpolates the source layout at each closest point: entry j of sourceUVs
// (resized to targetUVs.size()) gets the UV of closestPoints[3j..3j+2] on
// source face closestFaces[j]. closestFaces and closestPoints hold at least
// targetUVs.size() (resp. 3×) entries, with faces valid for `source`.
void LookupSourceUVs(const Mesh& source, const UVList& targetUVs,
                     const std::vector<std::int32_t>& closestFaces,
                     const std::vector<double>& closestPoints, UVList& sourceUVs);

}  // namespace texshift
