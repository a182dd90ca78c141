#pragma once
// The per-texel method's source reads: a plain texture is read at the UV as
// it is (held at the edge); through a tile set or a repeating texture, a UV
// picks its tile by ⌊u⌋, ⌊v⌋ (or is folded into [0, 1]² by the texture's
// wrap modes, axis by axis) and is looked up there by LookupColour, with a
// chart mask made from the source faces of that tile alone (or from every
// face folded alike).
#include <cstdint>
#include <vector>

#include "mesh/mesh_view.hpp"
#include "texel/source_lookup.hpp"
#include "texel/texel_coverage.hpp"

namespace texshift {

struct Texture;
struct TexelMatches;

// The tiles (or the one repeating or plain texture) of one map, ready for
// lookups.
struct MapSource {
  std::vector<ChartMask> masks;      // one per image (none when plain: the caller's)
  std::vector<SourceImage> images;   // one per tile of the set, or one
  std::int16_t slot[100] = {};       // image of each tile (number - 1001), -1 for none
  bool tiled = false;
  bool repeats = false;              // one image, read where `wrap` puts the UV
  WrapModes wrap = RepeatBoth();     // of a repeating image, per axis
};

// Fills `map` for the plain texture `texture` (input planes of width ×
// height, no tile set, no repetition), read in its first `channels` (1 to
// kMaxChannels) planes with chart mask `mask` (of that size, outliving
// `map`).
void PreparePlainSource(const Texture& texture, int channels, const ChartMask& mask, MapSource& map);

// Fills `map` for `texture` (an input tile set, or a texture whose wrapIn
// repeats along some axis) in the UV layout of `source` (validated). The
// masks come from the source faces of each tile moved into its square (tile
// sets), or from every face repeated into [0, 1]² as wrapIn says (see
// MakeWrappedMesh). Throws std::bad_alloc.
void PrepareMapSource(const MeshView& source, const Texture& texture, MapSource& map);

// The image of `map` source UV (u, v) falls in: its index in map.images, or
// -1 (no colour) when u or v is not finite or the UV's tile is not in the set.
std::int32_t MapImageOf(const MapSource& map, double u, double v);

// The colour of `map` at source UV (u, v), as LookupColour gives it in image
// `image` (MapImageOf of that UV, not -1) at (u, v) for a plain map, at the
// fractional parts of u and v for a tile set, else where map.wrap puts each
// coordinate (AxisCoordinate), over `footprint` (its k from
// FootprintLookups of that image); false when LookupColour finds none.
bool LookupMapColour(const MapSource& map, std::int32_t image, double u, double v, const Footprint& footprint,
                     float* colour);

// The per-texel method's last step for a tile set or repeating texture: its
// accumulation planes and weight (outWidth × outHeight, the coverage's size)
// are made zero, then every covered texel with a colour gets it and weight
// 1, as the plain route does. `coverage` and `matches` are those of the
// target for that size. Runs on the OpenMP team. Throws std::bad_alloc.
void LookupTexelsThroughTiles(const MeshView& source, const MeshView& target, const TexelCoverage& coverage,
                              const TexelMatches& matches, Texture& texture);

}  // namespace texshift
