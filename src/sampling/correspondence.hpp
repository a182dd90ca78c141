#pragma once
// The sampling method's matching: kBatchCount random points on every target
// face, each answered with the source-layout UV of its closest source point.
// Range by range, so that the sample lists hold one range at a time.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/uv_sample.hpp"
#include "mesh/mesh_view.hpp"
#include "sampling/mersenne_twister.hpp"
#include "search/source_search.hpp"

namespace texshift {

// Where one sample lies, for maps whose values depend on the frame at a
// point (tangent-space normal maps): its closest source point's face (-1
// when it has none: beyond the distance limit, or a face of another tile)
// and barycentric weights there, and its own weights in its target face.
struct SamplePoint {
  std::int32_t sourceFace;
  float source[3];
  float target[3];
};

// One list of sample points per batch, entry i of list b for the same
// sample as entry i of the batch's UV lists.
using SamplePoints = std::array<std::vector<SamplePoint>, kBatchCount>;

// One list of closest-point distances per batch, entry i of list b for the
// same sample as entry i of the batch's UV lists: infinity for a sample
// beyond the distance limit, NaN for one not matched (a face of another tile).
using SampleDistances = std::array<std::vector<float>, kBatchCount>;

// One seed per batch for the batch's random engine.
using BatchSeeds = std::array<std::uint32_t, kBatchCount>;

// Reads one value of the system's nondeterministic random device per batch.
BatchSeeds DrawBatchSeeds();

// The batch seeds a run seeded with `seed` uses: a fixed function of it (the
// standard's seed_seq over its low and high 32 bits), so runs with the same
// seed draw the same samples.
BatchSeeds SeedBatches(std::uint64_t seed);

// What a run of the correspondence carries from one range of target faces to
// the next: the search over the source mesh, and each batch's random engine,
// positioned at the draws of face nextFace.
struct CorrespondenceRun {
  const SourceSearch* search = nullptr;
  std::vector<MersenneTwister> engines;  // kBatchCount, engine b seeded by seeds[b]
  std::int32_t nextFace = 0;
  // When set (nF entries), only faces j with faceTile[j] == tile are matched;
  // the others still take their draws, and their entries get UVs that are not
  // a number.
  const std::int32_t* faceTile = nullptr;
  std::int32_t tile = 0;
};

// Prepares `run` for the faces of a target mesh from face 0 on, through
// `search` (started, outliving the run): seeds the engines from `seeds`. Also
// rewinds a run used before (its tile choice is left alone).
// Throws std::bad_alloc.
void StartCorrespondences(const SourceSearch& search, const BatchSeeds& seeds, CorrespondenceRun& run);

// Matches the samples of target faces run.nextFace .. end - 1, then moves
// run.nextFace to `end`: batch b samples every face with its own engine
// (face j takes engine outputs 2j and 2j + 1), and each sample is matched to
// its closest point on the search's source. Every list is resized to
// end - nextFace entries, entry i of list b for face nextFace + i of batch
// b: targetUVBatches the sample's UV in the target layout, sourceUVBatches
// its closest point's UV in the source layout. A sample whose closest point
// lies beyond the search's distance limit gets UnmatchedSample() and a
// source UV that is not a number. Successive calls over consecutive ranges
// give, range by range, exactly the entries one call over all faces gives,
// and exactly those of the reference (reference_correspondence.hpp). Lists
// already that long allocate nothing. `target` validated. `facesDone`, if
// set, is called on the calling thread, now and then while the faces are
// worked on (between faces, so a slow range shows progress too), with the
// number of this range's faces done so far; what it throws is thrown on once
// the range's parallel work has stopped. `points`, when given, has its lists
// resized like the UV lists and receives every sample's points; the UV
// lists are the same with or without it. `distances`, when given, likewise
// receives every sample's closest-point distance. Throws std::bad_alloc.
void CorrespondFaces(const MeshView& target, CorrespondenceRun& run, std::int32_t end,
                     UVBatches& targetUVBatches, UVBatches& sourceUVBatches,
                     const std::function<void(std::int32_t)>& facesDone = {}, SamplePoints* points = nullptr,
                     SampleDistances* distances = nullptr);

}  // namespace texshift
