#include "texel/normal_lookup.hpp"

#include <algorithm>
#include <cmath>

#include "mesh/pixel_frame.hpp"
#include "texel/matched_faces.hpp"
#include "texture/texture.hpp"

namespace texshift {

void ReadNormalsAtMatches(const MeshView& source, const MeshView& target, const TexelCoverage& coverage,
                          const TexelMatches& matches, const std::vector<ClosestPoint>& closest,
                          const NormalFrames& frames, Texture& texture) {
  // A plain file is read as colours are, with the UV held at the edge; tile
  // sets and repeating inputs through their tiles.
  ChartMask mask;
  MapSource map;
  if (texture.tileNumbers.empty() && !Repeats(texture.wrapIn)) {
    BuildChartMask(source, texture.width, texture.height, mask);
    PreparePlainSource(texture, 3, mask, map);
  } else {
    PrepareMapSource(source, texture, map);
  }
  const TexelResult result = ZeroResult(texture, 3);
  const std::int32_t W = coverage.width, H = coverage.height;
  ForEachMatchedFace(map, target.nF, coverage, matches, [&](std::int32_t j, std::int64_t i, const float* value) {
    // The mean of the looked-up vectors, in the source's frame at the
    // closest point (the footprint is small next to how fast frames turn).
    const ClosestPoint& cp = closest[static_cast<std::size_t>(i)];
    double sw[3], tw[3], X[3];
    PointWeights(source, cp.face, cp.point, sw);
    const std::int32_t texel = coverage.texels[static_cast<std::size_t>(i)];
    TexelOnFace(target, j, W, H, texel, tw, X);
    const std::int32_t face = frames.targetFace != nullptr ? frames.targetFace[j] : j;
    const Vec3 v = Reexpress(PixelFrame(*frames.source, cp.face, sw, FrameRule::Interpolated),
                             PixelFrame(*frames.target, face, tw, FrameRule::Interpolated),
                             Vec3{value[0], value[1], value[2]});
    for (int c = 0; c < 3; ++c) result.acc[c][texel] = static_cast<float>(v[static_cast<std::size_t>(c)]);
    result.weight[texel] = 1.0f;
  });
}

}  // namespace texshift
