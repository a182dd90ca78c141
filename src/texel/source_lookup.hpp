#pragma once
// Reading a source texture at a UV for the per-texel transfer: bilinear
// interpolation over the texels that hold painted colour (the chart mask),
// with the weights renormalised so that an unpainted gutter never bleeds in,
// the nearest painted texel where none of the four is, and several lookups
// spread over a target texel's footprint where it covers many source texels.
// Texel (x, y) has its centre at u = (x + ½)/W, v = 1 − (y + ½)/H.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "mesh/mesh_view.hpp"
#include "texture/texture.hpp"

namespace texshift {

// Which texels of a W × H texture in the source layout hold painted colour:
// those whose centre lies in a source UV triangle (edges included).
struct ChartMask {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> inside;  // W × H, 1 for a chart texel
};

// Fills `mask` for the UV layout of `mesh` (validated) on a W × H texture
// (W, H ≥ 1, W × H < 2^31). Runs on the OpenMP team. Throws std::bad_alloc.
void BuildChartMask(const MeshView& mesh, std::int32_t W, std::int32_t H, ChartMask& mask);

// How the planes of a SourceImage are held: every one as floats, every one
// as halves, or not known to be either (each read from whichever it has).
enum class PlaneKind : std::uint8_t { kEither, kFloat, kHalf };

// One texture to read from: `channels` (1 to kMaxChannels) planes of W × H
// floats and the chart mask of that size. Plane c may instead be held as
// halves in halfPlane[c], plane[c] then null (see Texture::InputPlanes).
// `kind` may say kEither whatever the planes are; kFloat or kHalf only when
// every plane is held that way (SourceImageOf sets it).
struct SourceImage {
  const float* plane[kMaxChannels] = {};
  const half* halfPlane[kMaxChannels] = {};
  int channels = 0;
  std::int32_t width = 0, height = 0;
  const ChartMask* mask = nullptr;
  PlaneKind kind = PlaneKind::kEither;
};

// The image of the first `channels` (1 to kMaxChannels) input planes of
// `texture` over `extent` (texels extent.start onwards of each plane, read
// as extent.width × extent.height) with chart mask `mask` (of that size,
// outliving the image). `texture` must hold those input planes.
SourceImage SourceImageOf(const Texture& texture, int channels, const Texture::TileExtent& extent,
                          const ChartMask& mask);

// The channels a texture is looked up with: its own, held to 1 to kMaxChannels.
inline int LookupChannels(const Texture& texture) { return std::min(kMaxChannels, std::max(1, texture.channels)); }

// Largest number of lookups per axis over one target texel's footprint.
constexpr int kMaxFootprintLookups = 8;

// Lookups per axis for a target texel whose unit steps map to source UV
// steps (J[0], J[2]) and (J[1], J[3]) (J = d(u, v)/d(target x, y), row-major
// 2 × 2): 1 up to a footprint of 1.5 source texels, then the footprint
// rounded up, at most kMaxFootprintLookups. Not finite: 1.
int FootprintLookups(const SourceImage& image, const double* J);

// The k × k points a lookup over footprint J spreads over, as offsets from
// its UV: point (i, j) (row j, column i) at du[j k + i], dv[j k + i] =
// J (ox, oy) with ox = (i + ½)/k − ½, oy = (j + ½)/k − ½. Shared by every
// texel of a face.
struct Footprint {
  int k = 1;
  double du[kMaxFootprintLookups * kMaxFootprintLookups];
  double dv[kMaxFootprintLookups * kMaxFootprintLookups];
};

// Fills `footprint` for k (1 to kMaxFootprintLookups) lookups per axis over
// J (2 × 2, as for FootprintLookups).
void MakeFootprint(const double* J, int k, Footprint& footprint);

// The colour of `image` at (u, v): fills colour[0 .. channels - 1]. With
// k = 1, the chart-masked bilinear value there, or the nearest chart texel's
// colour when none of the four texels is in a chart (or, with no chart texel
// near, the texel under (u, v)). With k > 1, the mean of the masked bilinear
// values at the k × k points of `footprint` around (u, v), skipping points
// not finite or with no chart texel among their four; the k = 1 value if
// every point is skipped. Returns false, leaving colour alone, when u or v
// is not finite.
bool LookupColour(const SourceImage& image, double u, double v, const Footprint& footprint, float* colour);

}  // namespace texshift
