#pragma once
// The per-texel transfer: every covered texel of the target layout looks up
// its own exact closest point on the source surface and reads the source
// texture there, instead of random samples being splatted. No random numbers
// and no shared sums: every run gives the same result for any thread count.
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh/mesh.hpp"
#include "transfer/closest_point.hpp"
#include "transfer/same_face_index.hpp"
#include "transfer/texel_coverage.hpp"
#include "transfer/transfer.hpp"

namespace texshift {

struct Texture;

// What every output size of a run shares: the tree over the source mesh,
// its faces indexed by their corners, and the distance limit: a texel whose
// closest source point lies farther than maxDistance (its squared distance
// exceeds maxDistance²) gets no colour, and no search looks farther than it
// plus the size of the target face it serves. Infinity: no limit.
struct TexelSearch {
  ClosestPointTree tree;
  SameFaceIndex sameFaces;
  double maxDistance = std::numeric_limits<double>::infinity();
};

// Builds `search` (fresh) over `source` (validated, at least one face), with
// the distance limit `maxDistance` (≥ 0; infinity: none).
// Throws std::bad_alloc or std::runtime_error (tree build).
void StartTexelSearch(const Mesh& source, TexelSearch& search,
                      double maxDistance = std::numeric_limits<double>::infinity());

// Where in the source layout each covered texel of one output size lands.
struct TexelMatches {
  // 2 per covered texel, in the coverage's order: the source u, v at the
  // texel's closest source point (not finite when that point lies on a source
  // face without area, or beyond the search's distance limit).
  std::vector<double> uv;
  // 4 per target face, row-major: d(u, v)/d(x, y), how the source UV moves
  // per texel step (x, y) of the output across the face, for spreading
  // lookups over a texel's footprint (not finite when unknown).
  std::vector<double> jacobian;
};

// Fills `matches` for the texels of `coverage` (built for `target`): for each,
// the exact closest point of `source` to the texel's point on its face (see
// TexelOnFace), ties going to the lowest source face index. A face with
// many texels first gathers the source faces that can hold any of their
// closest points into a short list (as the sampling method does for its
// samples); a face with few texels makes one tree query per texel, its
// search bounded by the distance to the previous texel's face or to the
// target face's same-geometry twin, and by the search's distance limit. A
// face whose every point lies beyond the limit costs one search around its
// centre. `closest`, when given, receives those points (one
// per covered texel; infinite distance for a texel beyond the limit). Both meshes validated,
// `search` started over `source`. Runs on the OpenMP team, faces split among
// threads; the result does not depend on the thread count. `progress`, if
// set, is called on the calling thread every so many faces with the number
// of target faces done and target.nF. Throws std::bad_alloc, or what
// `progress` throws.
void MatchTexels(const Mesh& source, const Mesh& target, const TexelSearch& search,
                 const TexelCoverage& coverage, TexelMatches& matches,
                 std::vector<ClosestPoint>* closest = nullptr, const FacesDone& progress = {});

// Seconds spent finding texels and their closest points, and reading the
// source textures, each summed over output sizes: wall-clock time and CPU
// time of the whole process.
struct TexelTimes {
  double matchWall = 0.0, matchCpu = 0.0;
  double lookupWall = 0.0, lookupCpu = 0.0;
};

// Carries the `count` textures (loaded, each listed once) from the source
// layout to the target layout texel by texel: each texture's accumulation
// planes (outWidth × outHeight) receive the colour of every covered texel and
// its `weight` plane 1 there, both 0 elsewhere. Textures of one output size
// share the coverage and the closest points; textures of one input size
// share the chart mask. Both meshes must have passed ValidateMesh, `source`
// with at least one face. `times`, if given, receives the time of each half.
// `progress`, if set, is called on the calling thread as faces are matched,
// with the faces done over all output sizes scaled to target.nF.
// `started`, if given, is a search already started over `source`, used
// instead of a new one (for runs that call this several times), with its own
// distance limit; otherwise the new search's limit is `maxDistance`
// (infinity: none). A texel beyond the limit gets no colour (weight 0).
// Input tile sets and repeating inputs read through tile_source.hpp.
// Throws std::bad_alloc or std::runtime_error, or what `progress` throws.
void TransferByTexels(const Mesh& source, const Mesh& target, Texture* const* textures, int count,
                      TexelTimes* times = nullptr, const FacesDone& progress = {},
                      const TexelSearch* started = nullptr,
                      double maxDistance = std::numeric_limits<double>::infinity());

}  // namespace texshift
