#pragma once
// The per-texel transfer: every covered texel of the target layout looks up
// its own exact closest point on the source surface and reads the source
// texture there, instead of random samples being splatted. No random numbers
// and no shared sums: every run gives the same result for any thread count.
#include <limits>
#include <vector>

#include "mesh/mesh_view.hpp"
#include "search/method_common.hpp"
#include "search/source_search.hpp"
#include "texel/normal_lookup.hpp"

namespace texshift {

struct Texture;

// Seconds spent finding texels and their closest points, and reading the
// source textures, each summed over output sizes: wall-clock time and CPU
// time of the whole process.
struct TexelTimes {
  double matchWall = 0.0, matchCpu = 0.0;
  double lookupWall = 0.0, lookupCpu = 0.0;
};

// What TransferByTexels takes. The first four fields are required.
struct TexelJob {
  MeshView source, target;  // both validated, `source` with at least one face
  Texture* const* textures = nullptr;  // loaded, each listed once
  int count = 0;
  // A texel whose closest source point lies farther than this gets no colour
  // (weight 0); infinity: no limit. Unused when `search` is given.
  double maxDistance = std::numeric_limits<double>::infinity();
  // A search already started over `source`, used instead of a new one (for
  // runs that call this several times), with its own distance limit.
  const SourceSearch* search = nullptr;
  // Called on the calling thread as faces are matched, with the faces done
  // over all output sizes scaled to target.nF, and target.nF.
  FacesDone progress{};
  TexelTimes* times = nullptr;  // if given, the time of each half
  // Tangent-space normal maps among the textures: tangent[t] set when
  // texture t is one (its input planes decoded vectors, DecodeNormalPlanes),
  // read by ReadNormalsAtMatches between `frames`; null: none is.
  const bool* tangent = nullptr;
  NormalFrames frames{};
  // Frees each texture's input planes (ReleaseInput) as soon as it is read,
  // for callers that read no input afterwards.
  bool releaseInputs = false;
  // When given (`count` entries, any of them null for a texture not
  // measured): texture t's entry is resized to outWidth × outHeight and
  // receives each output texel's distance to its closest source point: NaN
  // where no target face covers the texel, infinity beyond the distance limit.
  std::vector<float>* const* distances = nullptr;
};

// Carries the job's textures from the source layout to the target layout
// texel by texel: each texture's accumulation planes (outWidth × outHeight)
// receive the colour of every covered texel and its `weight` plane 1 there,
// both 0 elsewhere. Textures of one output size share the coverage and the
// closest points; textures of one input size share the chart mask.
// Tangent-space normal maps get vectors in the target's frames instead. Input
// tile sets and repeating inputs read through tile_source.hpp. Throws
// std::bad_alloc or std::runtime_error, or what `progress` throws.
void TransferByTexels(const TexelJob& job);

}  // namespace texshift
