#pragma once
// The sampling method's entry: random samples of the target surface matched
// to the source and splatted into the textures, a range of target faces at a
// time.
#include <cstdint>
#include <functional>
#include <limits>

#include "common/uv_sample.hpp"
#include "mesh/mesh_view.hpp"
#include "sampling/correspondence.hpp"
#include "sampling/normal_splat.hpp"
#include "search/method_common.hpp"
#include "search/source_search.hpp"

namespace texshift {

struct Texture;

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

// What MatchAndScatter takes. The first seven fields are required.
struct ScatterJob {
  MeshView source, target;  // both validated, `source` with at least one face
  BatchSeeds seeds;
  // 1 to kMaxSplatTextures textures, loaded as FillInTexels needs, each once.
  Texture* const* textures = nullptr;
  int count = 0;
  // The sample lists, the caller's so that successive runs reuse their
  // memory: they end holding the last range's samples.
  UVBatches* targetUVBatches = nullptr;
  UVBatches* sourceUVBatches = nullptr;
  // Faces matched and splatted at a time: a positive multiple of 128.
  std::int32_t facesPerRange = kFacesPerRange;
  // Samples whose closest source point lies farther than this add nothing
  // (infinity: no limit). Unused when `search` is given.
  double maxDistance = std::numeric_limits<double>::infinity();
  // A search already started over `source`, used instead of a new one (for
  // runs that carry several sets of textures), with its own distance limit.
  const SourceSearch* search = nullptr;
  // Called on the calling thread with the number of target faces done so far
  // and target.nF: after each range, and between faces while a range is
  // matched (often: it should only note the figure or redraw now and then).
  FacesDone progress{};
  TransferTimes* times = nullptr;  // if given, the time of each half
  // Tangent-space normal maps carried by the same samples (ScatterNormals),
  // `normalCount` of them (0 to kMaxSplatTextures), between `frames`; the
  // samples' points are kept only when there are some.
  Texture* const* normals = nullptr;
  int normalCount = 0;
  SplatFrames frames{};
  // If set, called on the calling thread once per range after its matching,
  // with the range's target UV lists and every sample's closest-point
  // distance (SampleDistances), before the samples are added.
  std::function<void(const UVBatches&, const SampleDistances&)> measured{};
};

// Carries the job's textures from the source layout to the target layout:
// the matching (CorrespondFaces) and the splat (ScatterSamples) without its
// final spread and normalisation (call FinishTexels for that), done range by
// range through the job's lists, which so hold one range of samples at a
// time. The textures end with exactly the sums that matching all faces and
// then splatting them (the references, BuildCorrespondences and
// FillInTexels) give. Throws std::invalid_argument when facesPerRange is not
// a positive multiple of 128 or a list is missing, std::bad_alloc or
// std::runtime_error, or what `progress` throws.
void MatchAndScatter(const ScatterJob& job);

}  // namespace texshift
