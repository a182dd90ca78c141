#pragma once
// The per-texel method's correspondence kept apart from the textures: for
// callers that carry many textures of one output size through one pair of
// layouts (the Python module), matched once and read for each texture.
#include <cstdint>

#include "mesh/mesh_view.hpp"
#include "search/source_search.hpp"
#include "texel/source_lookup.hpp"
#include "texel/texel_coverage.hpp"
#include "texel/texel_match.hpp"

namespace texshift {

struct Texture;

// The covered texels of one output size of the target layout and the
// source UV of each (see TexelCoverage and TexelMatches).
struct TexelCorrespondence {
  TexelCoverage coverage;
  TexelMatches matches;
};

// Fills `c` for a W × H output (W, H ≥ 1, W × H < 2^31) of `target`
// (validated) through `search` (started over the source, with its distance
// limit): the coverage, then each covered texel's closest source point, as
// TransferByTexels finds them. Runs on the OpenMP team. Throws
// std::bad_alloc.
void BuildTexelCorrespondence(const MeshView& target, const SourceSearch& search, std::int32_t W,
                              std::int32_t H, TexelCorrespondence& c);

// Reads `texture` at every covered texel's source UV: its first `channels`
// accumulation planes and its weight plane (outWidth × outHeight, the
// coverage's size) become zeros, then every covered texel with a colour gets
// it and weight 1. `texture` is a plain input (input planes of width ×
// height, no tile set, no repetition) and `mask` the chart mask of the
// source layout at that size. Runs on the OpenMP team. Throws std::bad_alloc.
void ReadAtMatches(const MeshView& target, const TexelCoverage& coverage, const TexelMatches& matches,
                   const ChartMask& mask, Texture& texture);

// Carries `texture` (as for ReadAtMatches, outWidth × outHeight equal to
// the correspondence's size) from `source`'s layout through `c` (built for
// `target`): builds the chart mask of its input size, then ReadAtMatches.
// The result is the one TransferByTexels gives. Throws std::bad_alloc.
void CarryByTexels(const MeshView& source, const MeshView& target, const TexelCorrespondence& c,
                   Texture& texture);

}  // namespace texshift
