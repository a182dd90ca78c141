#pragma once
// The per-texel method's reading of tangent-space normal maps: the source
// map's decoded vectors are looked up as colours are (bilinear, chart-masked,
// k × k over the footprint), then turned from the source's tangent frame at
// the texel's closest source point into the target's frame at the texel.
#include <cstdint>
#include <vector>

#include "mesh/mesh_view.hpp"
#include "mesh/tangent_frame.hpp"
#include "search/closest_point.hpp"
#include "texel/texel_coverage.hpp"

namespace texshift {

struct Texture;
struct TexelMatches;

// The frames a tangent-space map is carried between: every corner's frame
// of the source mesh and of the target mesh (MeshCornerFrames), and, when
// the target the texels were found on is a copy of the target's faces (one
// tile's or a repeated layout), each of its faces' index in the target
// (null: the same faces).
struct NormalFrames {
  const CornerFrames* source = nullptr;
  const CornerFrames* target = nullptr;
  const std::int32_t* targetFace = nullptr;
};

// Carries the tangent-space map `texture` (input planes 0, 1, 2: unit
// vectors in the source's tangent frames, DecodeNormalPlanes; a plain file,
// a tile set or a repeating input) over the covered texels of `coverage`
// (built for `target`, of the texture's output size) with `matches` and
// `closest` (MatchTexels's, one closest point per covered texel):
// accumulation planes 0, 1, 2 become zero, then every covered texel with a
// value gets its unit vector in the target's tangent frame at the texel,
// and weight 1. `frames` must hold the corner frames of the source (those
// faces `closest` names) and of the target. Runs on the OpenMP team. Throws
// std::bad_alloc.
void ReadNormalsAtMatches(const MeshView& source, const MeshView& target, const TexelCoverage& coverage,
                          const TexelMatches& matches, const std::vector<ClosestPoint>& closest,
                          const NormalFrames& frames, Texture& texture);

}  // namespace texshift
