#pragma once
#include <cstdint>
#include <functional>
#include <limits>

#include "mesh/mesh.hpp"
#include "transfer/correspondence.hpp"
#include "common/uv_sample.hpp"

namespace texshift {

struct Texture;

// Told how many target faces of how many are done.
using FacesDone = std::function<void(std::int32_t done, std::int32_t total)>;

// Target faces whose samples are matched and splatted together; a multiple of
// the splat's face block, so the additions reach each texel in the same order
// as when all faces are matched first and splatted after.
constexpr std::int32_t kFacesPerRange = 8192;

// Seconds spent in matching samples (drawing them included) and in adding
// them to the textures, each summed over the ranges: wall-clock time, and CPU
// time of the whole process.
struct TransferTimes {
  double correspondenceWall = 0.0, correspondenceCpu = 0.0;
  double scatterWall = 0.0, scatterCpu = 0.0;
};

// Carries the `count` textures (1 to kMaxSplatTextures, loaded as
// FillInTexels needs, each listed once) from the source layout to the target
// layout: BuildCorrespondences followed by the
// splat of FillInTexels without its final spread and normalisation (call
// FinishTexels for that), done for `facesPerRange` target faces at a time
// (a positive multiple of 128) through the batch lists, which so hold one
// range of samples at a time instead of all of them. The textures end with
// exactly the sums the two whole steps give. Both meshes must have passed
// ValidateMesh, `source` with at least one face. `times`, if given, receives
// the time of each half. `progress`, if set, is called on the calling thread
// with the number of target faces done so far and target.nF: after each
// range, and between faces while a range is matched (often: it should only
// note the figure or redraw now and then). Samples whose closest source
// point lies farther than `maxDistance` add nothing (see
// CorrespondenceRun::maxDistance; infinity: no limit).
// Throws std::bad_alloc or std::runtime_error, or what `progress` throws.
void MatchAndScatter(const Mesh& source, const Mesh& target, const BatchSeeds& seeds,
                     Texture* const* textures, int count, UVBatches& targetUVBatches,
                     UVBatches& sourceUVBatches, std::int32_t facesPerRange = kFacesPerRange,
                     TransferTimes* times = nullptr, const FacesDone& progress = {},
                     double maxDistance = std::numeric_limits<double>::infinity());

}  // namespace texshift
