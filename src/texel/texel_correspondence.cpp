#include "texel/texel_correspondence.hpp"

#include <algorithm>

#include "texel/texel_result.hpp"
#include "texture/texture.hpp"

namespace texshift {

void BuildTexelCorrespondence(const MeshView& target, const SourceSearch& search, std::int32_t W,
                              std::int32_t H, TexelCorrespondence& c) {
  BuildTexelCoverage(target, W, H, c.coverage);
  MatchTexels(target, search, c.coverage, c.matches);
}

void ReadAtMatches(const MeshView& target, const TexelCoverage& coverage, const TexelMatches& matches,
                   const ChartMask& mask, Texture& texture) {
  SourceImage image;
  image.channels = std::min(kMaxChannels, std::max(1, texture.channels));
  image.width = texture.width;
  image.height = texture.height;
  image.mask = &mask;
  for (int c = 0; c < image.channels; ++c) {
    image.plane[c] = texture.InputPlanes(c).floats;
    image.halfPlane[c] = texture.InputPlanes(c).halves;
  }
  const TexelResult result = ZeroResult(texture, image.channels);
  float* const* acc = result.acc;
  float* weight = result.weight;
  // Faces of very different texel counts: handed out in small dynamic runs.
#pragma omp parallel for schedule(dynamic, 256)
  for (std::int32_t j = 0; j < target.nF; ++j) {
    const std::int64_t begin = coverage.faceStart[static_cast<std::size_t>(j)];
    const std::int64_t end = coverage.faceStart[static_cast<std::size_t>(j) + 1];
    if (begin == end) continue;
    const double* J = &matches.jacobian[4 * static_cast<std::size_t>(j)];
    const int k = FootprintLookups(image, J);
    for (std::int64_t i = begin; i < end; ++i) {
      const double* uv = &matches.uv[2 * static_cast<std::size_t>(i)];
      float colour[kMaxChannels];
      if (!LookupColour(image, uv[0], uv[1], J, k, colour)) continue;
      const std::int32_t texel = coverage.texels[static_cast<std::size_t>(i)];
      for (int c = 0; c < image.channels; ++c) acc[c][texel] = colour[c];
      weight[texel] = 1.0f;
    }
  }
}

void CarryByTexels(const MeshView& source, const MeshView& target, const TexelCorrespondence& c,
                   Texture& texture) {
  ChartMask mask;
  BuildChartMask(source, texture.width, texture.height, mask);
  ReadAtMatches(target, c.coverage, c.matches, mask, texture);
}

}  // namespace texshift
