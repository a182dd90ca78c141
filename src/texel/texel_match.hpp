#pragma once
// The per-texel method's matching: every covered texel of the target layout
// gets the exact closest point on the source surface of its point on its
// face, through the search layer, and the source UV there.
#include <cstdint>
#include <vector>

#include "mesh/mesh_view.hpp"
#include "search/closest_point.hpp"
#include "search/method_common.hpp"
#include "search/source_search.hpp"
#include "texel/texel_coverage.hpp"

namespace texshift {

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
  // Set by the caller to have `distance` filled: 1 per covered texel, the
  // distance to its closest source point (infinite beyond the search's
  // distance limit); left empty otherwise.
  bool withDistance = false;
  std::vector<float> distance;
};

// Fills `matches` for the texels of `coverage` (built for `target`): for each,
// the exact closest point of the search's source to the texel's point on its
// face (see TexelOnFace), ties going to the lowest source face index. A face
// with many texels first gathers the source faces that can hold any of their
// closest points into a short list; a face with few texels asks the search
// layer texel by texel, each search bounded by the previous texel's answer
// or the target face's same-geometry twin, and by the search's distance
// limit. A face whose every point lies beyond the limit costs one search
// around its centre. `closest`, when given, receives those points (one per
// covered texel; infinite distance for a texel beyond the limit). `target`
// validated, `search` started. Runs on the OpenMP team, faces split among
// threads; the result does not depend on the thread count. `progress`, if
// set, is called on the calling thread every so many faces with the number
// of target faces done and target.nF. Throws std::bad_alloc, or what
// `progress` throws.
void MatchTexels(const MeshView& target, const SourceSearch& search, const TexelCoverage& coverage,
                 TexelMatches& matches, std::vector<ClosestPoint>* closest = nullptr,
                 const FacesDone& progress = {});

}  // namespace texshift
