#pragma once
// The per-texel method's read of a map at the matched source UVs, face by
// face of the target: shared by the colour routes and the normal maps.
#include <cstddef>
#include <cstdint>

#include "texel/source_lookup.hpp"
#include "texel/texel_coverage.hpp"
#include "texel/texel_match.hpp"
#include "texel/texel_result.hpp"
#include "texel/tile_source.hpp"
#include "texture/texture.hpp"

namespace texshift {

// Looks `map` up at the source UV of every covered texel of `coverage`
// (faces 0 .. faces - 1 of the target it was built for, with `matches`),
// over its face's footprint, and calls found(face, i, colour) for each
// texel i (its index in coverage.texels) that gets a colour,
// colour[0 .. channels - 1] (the map's channels). Runs on the OpenMP team:
// `found` is called from several threads at once, never twice for one i.
template <class Found>
void ForEachMatchedFace(const MapSource& map, std::int32_t faces, const TexelCoverage& coverage,
                        const TexelMatches& matches, const Found& found) {
  // Faces of very different texel counts: handed out in small dynamic runs.
#pragma omp parallel for schedule(dynamic, 256)
  for (std::int32_t j = 0; j < faces; ++j) {
    const std::int64_t begin = coverage.faceStart[static_cast<std::size_t>(j)];
    const std::int64_t end = coverage.faceStart[static_cast<std::size_t>(j) + 1];
    if (begin == end) continue;
    const double* J = &matches.jacobian[4 * static_cast<std::size_t>(j)];
    // The lookups follow the size of the image read; a face's texels mostly
    // read one image, so its footprint is kept until that changes.
    Footprint footprint;
    std::int32_t counted = -1;
    for (std::int64_t i = begin; i < end; ++i) {
      const double* uv = &matches.uv[2 * static_cast<std::size_t>(i)];
      const std::int32_t image = MapImageOf(map, uv[0], uv[1]);
      if (image < 0) continue;
      if (image != counted) {
        MakeFootprint(J, FootprintLookups(map.images[static_cast<std::size_t>(image)], J), footprint);
        counted = image;
      }
      float colour[kMaxChannels];
      if (LookupMapColour(map, image, uv[0], uv[1], footprint, colour)) found(j, i, colour);
    }
  }
}

// Makes `texture`'s accumulation planes (the channels of `map`, which is
// read from it) and weight (outWidth × outHeight, the size `coverage` was
// built for) zeros, then gives every covered texel that ForEachMatchedFace
// finds a colour for that colour and weight 1. Throws std::bad_alloc.
inline void CarryMatchedColours(const MapSource& map, std::int32_t faces, const TexelCoverage& coverage,
                                const TexelMatches& matches, Texture& texture) {
  const int channels = map.images[0].channels;
  const TexelResult result = ZeroResult(texture, channels);
  ForEachMatchedFace(map, faces, coverage, matches, [&](std::int32_t, std::int64_t i, const float* colour) {
    const std::int32_t texel = coverage.texels[static_cast<std::size_t>(i)];
    for (int c = 0; c < channels; ++c) result.acc[c][texel] = colour[c];
    result.weight[texel] = 1.0f;
  });
}

}  // namespace texshift
