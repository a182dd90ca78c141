#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "mesh/mesh.hpp"
#include "transfer/closest_point.hpp"
#include "transfer/mersenne_twister.hpp"
#include "transfer/same_face_index.hpp"
#include "common/uv_sample.hpp"

namespace texshift {

// One seed per batch for the batch's random engine.
using BatchSeeds = std::array<std::uint32_t, kBatchCount>;

// Reads one value of the system's nondeterministic random device per batch.
BatchSeeds DrawBatchSeeds();

// The batch seeds a run seeded with `seed` uses: a fixed function of it (the
// standard's seed_seq over its low and high 32 bits), so runs with the same
// seed draw the same samples.
BatchSeeds SeedBatches(std::uint64_t seed);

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

// What a run of the correspondence carries from one range of target faces to
// the next: the tree over the source mesh, its faces indexed by their
// corners, and each batch's random engine, positioned at the draws of face
// nextFace.
struct CorrespondenceRun {
  ClosestPointTree tree;
  SameFaceIndex sameFaces;  // source faces by their corners
  std::vector<MersenneTwister> engines;  // kBatchCount, engine b seeded by seeds[b]
  std::int32_t nextFace = 0;
  // When set (nF entries), only faces j with faceTile[j] == tile are matched;
  // the others still take their draws, and their entries get UVs that are not
  // a number.
  const std::int32_t* faceTile = nullptr;
  std::int32_t tile = 0;
  // Samples whose closest source point lies farther than this (its squared
  // distance exceeds maxDistance²) carry no colour: their target UV becomes
  // UnmatchedSample(), their source UV is not a number. No search looks
  // farther than it plus the size of the target face it serves; the other
  // samples get exactly what they get without it. Infinity: no limit.
  double maxDistance = std::numeric_limits<double>::infinity();
};

// Prepares `run` (fresh) for the faces of a target mesh, from face 0 on: builds
// the tree and the corner index over `source` (validated, at least one face)
// and seeds the engines.
// Throws as BuildCorrespondences does.
void StartCorrespondences(const Mesh& source, const BatchSeeds& seeds, CorrespondenceRun& run);

// Does BuildCorrespondences' work for target faces run.nextFace .. end - 1
// only, then moves run.nextFace to `end`: every list is resized to
// end - nextFace entries, entry i of list b for face nextFace + i of batch b.
// Successive calls over consecutive ranges give, range by range, exactly the
// entries one call over all faces gives. Lists already that long allocate
// nothing. `facesDone`, if set, is called on the calling thread, now and
// then while the faces are worked on (between faces, so a slow range shows
// progress too), with the number of this range's faces done so far; what it
// throws is thrown on once the range's parallel work has stopped. Throws
// std::bad_alloc.
void CorrespondFaces(const Mesh& source, const Mesh& target, CorrespondenceRun& run,
                     std::int32_t end, UVBatches& targetUVBatches, UVBatches& sourceUVBatches,
                     const std::function<void(std::int32_t)>& facesDone = {});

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
