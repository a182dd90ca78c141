/*
 * Lets a source UV be read from an input that is a set of tiles, one repeating image or one plain
 * image, all through the same MapSource. Preparing the map builds a chart mask for each image and
 * pairs the two; a lookup then first picks the image for a UV and next moves the UV into that
 * image's unit square. A map must be prepared before either lookup step, and its `tiled` and
 * `repeats` flags decide which of its other fields are read.
 */
#include "texel/tile_source.hpp"

#include <algorithm>
#include <cmath>

#include "mesh/mesh.hpp"
#include "texel/matched_faces.hpp"
#include "texel/tile_faces.hpp"
#include "texture/texture.hpp"
#include "texture/udim.hpp"

namespace texshift {

namespace {

// The chart masks of the tiles of a set at once, masks[slot[tile - 1001]]
// for each tile present (each of the width and height it is given, filled
// as BuildChartMask fills it from the source faces whose UV centre lies in
// that tile, moved into its square). One pass over the faces; faces of
// missing tiles mark nothing.
void BuildTileMasks(const MeshView& source, const std::int16_t* slot, std::vector<ChartMask>& masks) {
  // Working flags for MarkCentres, one list per mask and sized by MarkBlocks; they are dropped
  // once the masks are filled.
  std::vector<std::vector<std::uint8_t>> full(masks.size());
  for (std::size_t k = 0; k < masks.size(); ++k) {
    ChartMask& mask = masks[k];
    mask.inside.assign(static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height), 0);
    full[k].assign(MarkBlocks(mask.width, mask.height), 0);
  }
#pragma omp parallel for schedule(dynamic, 1024)
  for (std::int32_t f = 0; f < source.nF; ++f) {
    PixelTriangle t;
    double cu = 0.0, cv = 0.0;
    for (int k = 0; k < 3; ++k) {
      const std::size_t tc = static_cast<std::size_t>(source.flatFTC[3 * static_cast<std::size_t>(f) + k]);
      cu += source.flatTC[2 * tc];
      cv += source.flatTC[2 * tc + 1];
    }
    const std::int32_t tile = TileOfUV(cu / 3.0, cv / 3.0);
    // Tile 0 means the centre lies in no tile, and it must not reach the slot table, where it
    // would give a negative index.
    const std::int32_t k = tile == 0 ? -1 : slot[tile - kFirstTile];
    if (k < 0) continue;
    const std::int32_t W = masks[static_cast<std::size_t>(k)].width, H = masks[static_cast<std::size_t>(k)].height;
    const double du = TileColumn(tile), dv = TileRow(tile);
    for (int c = 0; c < 3; ++c) {
      const std::size_t tc = static_cast<std::size_t>(source.flatFTC[3 * static_cast<std::size_t>(f) + c]);
      // The tile's corner is taken off first, then v is flipped because rows count downwards. In
      // tile 1012 (column 1, row 1) at 1024 × 1024, the UV (1.25, 1.25) becomes x = 256, y = 768.
      t.x[c] = (source.flatTC[2 * tc] - du) * W;
      t.y[c] = (1.0 - (source.flatTC[2 * tc + 1] - dv)) * H;
    }
    // Twice the signed area, so its sign follows the winding of the face in texel space.
    t.area2 = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
    if (!IsUsable(t)) continue;
    std::uint8_t* const inside = masks[static_cast<std::size_t>(k)].inside.data();
    MarkCentres(t, W, H, inside, full[static_cast<std::size_t>(k)].data());
  }
}

}  // namespace

void PrepareMapSource(const MeshView& source, const Texture& texture, MapSource& map) {
  map.tiled = !texture.tileNumbers.empty();
  map.repeats = !map.tiled;
  // Tiles that the set lacks keep -1, which both the mask building and MapImageOf take as nothing
  // to read.
  std::fill(std::begin(map.slot), std::end(map.slot), static_cast<std::int16_t>(-1));
  const std::size_t n = map.tiled ? texture.tileNumbers.size() : 1;
  map.masks.assign(n, ChartMask{});
  // Image k's size and the index of its first texel in the input planes.
  const auto extentOf = [&](std::size_t k) {
    return map.tiled ? texture.tileExtents[k] : Texture::TileExtent{texture.width, texture.height, 0};
  };
  if (map.tiled) {
    for (std::size_t k = 0; k < n; ++k) {
      map.slot[texture.tileNumbers[k] - kFirstTile] = static_cast<std::int16_t>(k);
      map.masks[k].width = extentOf(k).width;
      map.masks[k].height = extentOf(k).height;
    }
    BuildTileMasks(source, map.slot, map.masks);
  } else {
    Mesh layout;
    std::vector<std::int32_t> from;
    map.wrap = texture.wrapIn;
    // Faces outside the unit square must mark the texels they wrap onto. Under Repeat, a face from
    // u = 0.5 to 1.5 gives two copies, at 0.5 to 1.5 and at -0.5 to 0.5, which together mark both
    // halves of the image.
    MakeWrappedMesh(source, layout, from, map.wrap);
    BuildChartMask(layout, texture.width, texture.height, map.masks[0]);
  }
  map.images.clear();
  for (std::size_t k = 0; k < n; ++k) {
    // Runs after the masks are filled, so each image is paired with its finished mask.
    map.images.push_back(SourceImageOf(texture, LookupChannels(texture), extentOf(k), map.masks[k]));
  }
}

// The mask stays the caller's, so map.masks is left empty. `slot` and `wrap` keep their old
// contents, which is harmless because neither is read while both flags are false.
void PreparePlainSource(const Texture& texture, int channels, const ChartMask& mask, MapSource& map) {
  map.tiled = false;
  map.repeats = false;
  map.masks.clear();
  map.images.assign(1, SourceImageOf(texture, channels, Texture::TileExtent{texture.width, texture.height, 0}, mask));
}

std::int32_t MapImageOf(const MapSource& map, double u, double v) {
  // Matches without a usable source point carry UVs that are not finite; they are turned away
  // before TileOfUV sees them.
  if (!std::isfinite(u) || !std::isfinite(v)) return -1;
  if (!map.tiled) return 0;
  const std::int32_t tile = TileOfUV(u, v);
  return tile == 0 ? -1 : map.slot[tile - kFirstTile];
}

// `image` must be a result of MapImageOf other than -1, as it indexes the images unchecked.
bool LookupMapColour(const MapSource& map, std::int32_t image, double u, double v, const Footprint& footprint,
                     float* colour) {
  const SourceImage& read = map.images[static_cast<std::size_t>(image)];
  if (!map.tiled && !map.repeats) return LookupColour(read, u, v, footprint, colour);
  // The image already stands for the tile, so only the fraction counts: u = 3.25 reads at 0.25.
  if (map.tiled) return LookupColour(read, u - std::floor(u), v - std::floor(v), footprint, colour);
  return LookupColour(read, AxisCoordinate(map.wrap.u, u), AxisCoordinate(map.wrap.v, v), footprint, colour);
}

void LookupTexelsThroughTiles(const MeshView& source, const MeshView& target, const TexelCoverage& coverage,
                              const TexelMatches& matches, Texture& texture) {
  MapSource map;
  PrepareMapSource(source, texture, map);
  CarryMatchedColours(map, target.nF, coverage, matches, texture);
}

}  // namespace texshift
