#pragma once
// Reference routes of the sampling method's matching, for tests and the
// bench: all faces at once, and the plain route (per batch, sample, then one
// exact closest-point query per sample). The fast path (CorrespondFaces,
// range by range, through the search layer) must give exactly what these
// give, bit for bit; the exactness tests hold it to that.
#include <cstdint>
#include <vector>

#include "common/uv_sample.hpp"
#include "mesh/mesh_view.hpp"
#include "sampling/correspondence.hpp"

namespace texshift {

// Fills the kBatchCount batches: batch b samples every face of `target` with
// an engine seeded by seeds[b] (as SampleTargetSurface does) into
// targetUVBatches[b], and matches each sample to its closest point on
// `source`, storing that point's source-layout UV in sourceUVBatches[b]; both
// lists end with target.nF entries. Both meshes must have passed ValidateMesh,
// `source` with at least one face. Through the fast path over all faces in
// one range. Throws std::bad_alloc or std::runtime_error (tree build).
void BuildCorrespondences(const MeshView& source, const MeshView& target, const BatchSeeds& seeds,
                          UVBatches& targetUVBatches, UVBatches& sourceUVBatches);

// The same results by the direct route: per batch, sample, then one exact
// closest-point query per sample. Slower; the reference.
void BuildCorrespondencesPlain(const MeshView& source, const MeshView& target, const BatchSeeds& seeds,
                               UVBatches& targetUVBatches, UVBatches& sourceUVBatches);

// Draws one area-uniform point on every face of `target` from an MT19937
// seeded with `seed` (face j takes engine outputs 2j and 2j + 1). Fills
// samplePoints (nF × 3: x, y, z of face j's point at 3j) and targetUVs (nF
// entries: the point's UV in the target layout). `target` must have passed
// ValidateMesh; both lists are resized here.
void SampleTargetSurface(const MeshView& target, std::uint32_t seed, std::vector<double>& samplePoints,
                         UVList& targetUVs);

// Interpolates the source layout at each closest point: entry j of sourceUVs
// (resized to targetUVs.size()) gets the UV of closestPoints[3j..3j+2] on
// source face closestFaces[j]. closestFaces and closestPoints hold at least
// targetUVs.size() (resp. 3×) entries, with faces valid for `source`.
void LookupSourceUVs(const MeshView& source, const UVList& targetUVs,
                     const std::vector<std::int32_t>& closestFaces,
                     const std::vector<double>& closestPoints, UVList& sourceUVs);

}  // namespace texshift
