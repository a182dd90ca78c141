/*
 * Matches texels once per pair of layouts and output size, then reads any number of textures
 * through that result.
 */
#include "texel/texel_correspondence.hpp"

#include "texel/matched_faces.hpp"
#include "texel/tile_source.hpp"
#include "texture/texture.hpp"

namespace texshift {

void BuildTexelCorrespondence(const MeshView& target, const SourceSearch& search, std::int32_t W,
                              std::int32_t H, TexelCorrespondence& c) {
  BuildTexelCoverage(target, W, H, c.coverage);
  // Must follow the coverage: matches are stored by its texel order.
  MatchTexels(target, search, c.coverage, c.matches);
}

void ReadAtMatches(const MeshView& target, const TexelCoverage& coverage, const TexelMatches& matches,
                   const ChartMask& mask, Texture& texture) {
  MapSource map;
  PreparePlainSource(texture, LookupChannels(texture), mask, map);
  CarryMatchedColours(map, target.nF, coverage, matches, texture);
}

void CarryByTexels(const MeshView& source, const MeshView& target, const TexelCorrespondence& c,
                   Texture& texture) {
  ChartMask mask;
  // Sized by the input, not the output. For several textures of one input size, build it once and
  // call ReadAtMatches directly.
  BuildChartMask(source, texture.width, texture.height, mask);
  ReadAtMatches(target, c.coverage, c.matches, mask, texture);
}

}  // namespace texshift
