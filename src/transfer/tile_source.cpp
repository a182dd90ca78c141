/*
 * Reads source colours for target texels when the input is a tile set or one repeating image.
 * PrepareMapSource builds an image and a chart mask per tile, LookupMapColour picks the image a UV
 * falls in and samples it at the UV's fractional part, and LookupTexelsThroughTiles does so for
 * the covered texels, from matches found beforehand. The map borrows the texture's input planes,
 * so they must stay in place while it is in use.
 */
#include "transfer/tile_source.hpp"

#include <algorithm>
#include <cmath>

#include "texture/texture.hpp"
#include "texture/udim.hpp"
#include "transfer/texel_transfer.hpp"
#include "transfer/tile_faces.hpp"

namespace texshift {

void PrepareMapSource(const Mesh& source, const Texture& texture, MapSource& map) {
  map.tiled = !texture.tileNumbers.empty();
  // Slot -1 marks a tile number the set lacks; a lookup there reports no colour.
  std::fill(std::begin(map.slot), std::end(map.slot), static_cast<std::int16_t>(-1));
  const std::size_t n = map.tiled ? texture.tileNumbers.size() : 1;
  // Both vectors get their final size here, because each image keeps a pointer into masks that a
  // later resize could leave dangling.
  map.masks.assign(n, ChartMask{});
  map.images.assign(n, SourceImage{});
  const std::int32_t W = map.tiled ? texture.tileWidth : texture.width;
  const std::int32_t H = map.tiled ? texture.tileHeight : texture.height;
  Mesh layout;
  TargetTiles tiles;
  if (map.tiled) {
    AssignFacesToTiles(source, tiles, false);
  } else {
    std::vector<std::int32_t> from;
    MakeWrappedMesh(source, layout, from);
    BuildChartMask(layout, W, H, map.masks[0]);
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (map.tiled) {
      const std::int32_t number = texture.tileNumbers[k];
      map.slot[number - kFirstTile] = static_cast<std::int16_t>(k);
      MakeTileMesh(source, tiles, number, layout);
      BuildChartMask(layout, W, H, map.masks[k]);
    }
    SourceImage& image = map.images[k];
    image.channels = std::min(4, std::max(1, texture.channels));
    image.width = W;
    image.height = H;
    image.mask = &map.masks[k];
    // Tiles lie one after another in each channel plane: with 1024 × 1024 tiles, the third (k = 2)
    // starts at element 2097152.
    const std::size_t offset = k * static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    for (int c = 0; c < image.channels; ++c) {
      image.plane[c] = const_cast<Texture&>(texture).InPlane(c).data() + offset;
    }
  }
}

bool LookupMapColour(const MapSource& map, double u, double v, const double* J, int k, float* colour) {
  if (!std::isfinite(u) || !std::isfinite(v)) return false;
  // Using floor rather than truncation wraps negatives upward: u = -0.25 gives -1 and remainder
  // 0.75, while 2.25 leaves 0.25.
  const double fu = std::floor(u), fv = std::floor(v);
  if (!map.tiled) return LookupColour(map.images[0], u - fu, v - fv, J, k, colour);
  const std::int32_t tile = TileOfUV(u, v);
  // Tile 0 stands for a UV outside the tile range and has no entry in slot, so it is tested before
  // the table is indexed.
  const std::int32_t slot = tile == 0 ? -1 : map.slot[tile - kFirstTile];
  if (slot < 0) return false;
  return LookupColour(map.images[static_cast<std::size_t>(slot)], u - fu, v - fv, J, k, colour);
}

void LookupTexelsThroughTiles(const Mesh& source, const Mesh& target, const TexelCoverage& coverage,
                              const TexelMatches& matches, Texture& texture) {
  MapSource map;
  PrepareMapSource(source, texture, map);
  const std::size_t texels = static_cast<std::size_t>(texture.outWidth) * static_cast<std::size_t>(texture.outHeight);
  const int channels = map.images[0].channels;
  float* acc[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int c = 0; c < channels; ++c) {
    texture.AccPlane(c).assign(texels, 0.0f);
    acc[c] = texture.AccPlane(c).data();
  }
  texture.weight.assign(texels, 0.0f);
  float* weight = texture.weight.data();
#pragma omp parallel for schedule(dynamic, 256)
  for (std::int32_t j = 0; j < target.nF; ++j) {
    const std::int64_t begin = coverage.faceStart[static_cast<std::size_t>(j)];
    const std::int64_t end = coverage.faceStart[static_cast<std::size_t>(j) + 1];
    if (begin == end) continue;
    const double* J = &matches.jacobian[4 * static_cast<std::size_t>(j)];
    // Every image of a map has the same size, so the first tells the count.
    const int k = FootprintLookups(map.images[0], J);
    for (std::int64_t i = begin; i < end; ++i) {
      const double* uv = &matches.uv[2 * static_cast<std::size_t>(i)];
      float colour[4];
      // A failed lookup leaves the zeros assigned above, so weight 0 marks the texel as having no
      // colour.
      if (!LookupMapColour(map, uv[0], uv[1], J, k, colour)) continue;
      const std::int32_t texel = coverage.texels[static_cast<std::size_t>(i)];
      for (int c = 0; c < channels; ++c) acc[c][texel] = colour[c];
      weight[texel] = 1.0f;
    }
  }
}

}  // namespace texshift
