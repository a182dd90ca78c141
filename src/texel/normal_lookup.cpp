#include "texel/normal_lookup.hpp"

#include <algorithm>
#include <cmath>

#include "mesh/pixel_frame.hpp"
#include "texel/source_lookup.hpp"
#include "texel/texel_match.hpp"
#include "texel/texel_result.hpp"
#include "texel/tile_source.hpp"
#include "texture/texture.hpp"

namespace texshift {

void ReadNormalsAtMatches(const MeshView& source, const MeshView& target, const TexelCoverage& coverage,
                          const TexelMatches& matches, const std::vector<ClosestPoint>& closest,
                          const NormalFrames& frames, Texture& texture) {
  // A plain file is read as colours are, with the UV held at the edge; tile
  // sets and repeating inputs through their tiles.
  const bool plain = texture.tileNumbers.empty() && !texture.wrapInput;
  MapSource map;
  if (plain) {
    map.masks.assign(1, ChartMask{});
    BuildChartMask(source, texture.width, texture.height, map.masks[0]);
    SourceImage image;
    image.channels = 3;
    image.width = texture.width;
    image.height = texture.height;
    image.mask = &map.masks[0];
    for (int c = 0; c < 3; ++c) image.plane[c] = texture.InPlane(c).data();
    map.images.assign(1, image);
  } else {
    PrepareMapSource(source, texture, map);
  }
  const TexelResult result = ZeroResult(texture, 3);
  float* const* acc = result.acc;
  float* weight = result.weight;
  const std::int32_t W = coverage.width, H = coverage.height;
#pragma omp parallel for schedule(dynamic, 256)
  for (std::int32_t j = 0; j < target.nF; ++j) {
    const std::int64_t begin = coverage.faceStart[static_cast<std::size_t>(j)];
    const std::int64_t end = coverage.faceStart[static_cast<std::size_t>(j) + 1];
    if (begin == end) continue;
    const double* J = &matches.jacobian[4 * static_cast<std::size_t>(j)];
    const std::int32_t face = frames.targetFace != nullptr ? frames.targetFace[j] : j;
    std::int32_t counted = -1;
    int k = 1;
    for (std::int64_t i = begin; i < end; ++i) {
      const double* uv = &matches.uv[2 * static_cast<std::size_t>(i)];
      const std::int32_t image = plain ? 0 : MapImageOf(map, uv[0], uv[1]);
      if (image < 0) continue;
      if (image != counted) {
        k = FootprintLookups(map.images[static_cast<std::size_t>(image)], J);
        counted = image;
      }
      float value[kMaxChannels];
      const bool found = plain ? LookupColour(map.images[0], uv[0], uv[1], J, k, value)
                               : LookupMapColour(map, image, uv[0], uv[1], J, k, value);
      if (!found) continue;
      // The mean of the looked-up vectors, in the source's frame at the
      // closest point (the footprint is small next to how fast frames turn).
      const ClosestPoint& cp = closest[static_cast<std::size_t>(i)];
      double sw[3], tw[3], X[3];
      PointWeights(source, cp.face, cp.point, sw);
      const std::int32_t texel = coverage.texels[static_cast<std::size_t>(i)];
      TexelOnFace(target, j, W, H, texel, tw, X);
      const Vec3 v = Reexpress(PixelFrame(*frames.source, cp.face, sw, FrameRule::Interpolated),
                               PixelFrame(*frames.target, face, tw, FrameRule::Interpolated),
                               Vec3{value[0], value[1], value[2]});
      for (int c = 0; c < 3; ++c) acc[c][texel] = static_cast<float>(v[static_cast<std::size_t>(c)]);
      weight[texel] = 1.0f;
    }
  }
}

}  // namespace texshift
