#pragma once
// Which texels of a texture each face of a mesh owns in the mesh's UV layout,
// and where on the face each of them lies. A texel is covered when its centre
// lies in a face's UV triangle, or, failing that, when a UV triangle overlaps
// its square (conservative, so chart edges keep no half-covered texel black).
// Where triangles overlap, a face holding the centre beats one that only
// overlaps the square, and among equals the lowest face index wins.
// Texel (x, y) has its centre at u = (x + ½)/W, v = 1 − (y + ½)/H.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh/mesh_view.hpp"

namespace texshift {

// The covered texels of one W × H texture, grouped by owning face: the
// texels of face f are texels[faceStart[f] .. faceStart[f + 1] - 1], each an
// index x + y × W, ascending.
struct TexelCoverage {
  std::int32_t width = 0, height = 0;
  std::vector<std::int64_t> faceStart;  // nF + 1
  std::vector<std::int32_t> texels;     // covered texels
};

// Fills `coverage` for the UV layout of `mesh` (validated) on a W × H
// texture (W, H ≥ 1). Faces whose UV triangle has no area or a corner that is
// not finite own nothing. Runs on the OpenMP team; the result does not depend
// on the thread count. Throws std::bad_alloc.
void BuildTexelCoverage(const MeshView& mesh, std::int32_t W, std::int32_t H, TexelCoverage& coverage);

// Where texel `texel` of a W × H texture, owned by face f of `mesh`, lies on
// the face: fills a (barycentric weights, each in [0, 1], summing to 1 within
// rounding) and X = (a0·T0 + a1·T1) + a2·T2, the point with those weights in
// the face's 3D triangle. The weights are those of the texel centre when the
// face's UV triangle holds it, else of the point of the UV triangle nearest to
// the centre. f must have a UV triangle with area and finite corners.
void TexelOnFace(const MeshView& mesh, std::int32_t f, std::int32_t W, std::int32_t H,
                 std::int32_t texel, double* a, double* X);

// A UV triangle in texel units of a W × H texture: corner k at
// (u·W, (1 − v)·H), where texel (x, y) spans [x, x + 1] × [y, y + 1].
struct PixelTriangle {
  double x[3], y[3];
  double area2;  // twice the signed area; 0 or not finite: unusable
};

// The UV triangle of face f of `mesh` in texel units of a W × H texture.
PixelTriangle MakePixelTriangle(const MeshView& mesh, std::int32_t f, std::int32_t W, std::int32_t H);

// Whether `t` is usable: finite corners and non-zero area.
bool IsUsable(const PixelTriangle& t);

// Whether the centre of texel (x, y) lies in `t` (usable), edges included.
bool HoldsCentre(const PixelTriangle& t, std::int32_t x, std::int32_t y);

// Marks with 1, in `inside` (W × H bytes, row-major), every texel whose
// centre the usable triangle `t` holds (HoldsCentre). `full` (MarkBlocks(W,
// H) bytes, zeros at first, kept from call to call for one `inside`) notes
// the blocks of texels marked whole, which later calls pass over. Threads may
// mark one texture at once: each byte is read and set atomically.
void MarkCentres(const PixelTriangle& t, std::int32_t W, std::int32_t H, std::uint8_t* inside, std::uint8_t* full);

// The size of MarkCentres' block notes for a W × H texture.
std::size_t MarkBlocks(std::int32_t W, std::int32_t H);

// Calls visit(x, y, holdsCentre) for every texel of a W × H texture whose
// square the usable triangle `t` overlaps with some area, or whose centre it
// holds; rows top to bottom, columns left to right.
template <typename Visit>
void ForEachTexelTouched(const PixelTriangle& t, std::int32_t W, std::int32_t H, Visit&& visit) {
  const double minX = std::min({t.x[0], t.x[1], t.x[2]}), maxX = std::max({t.x[0], t.x[1], t.x[2]});
  const double minY = std::min({t.y[0], t.y[1], t.y[2]}), maxY = std::max({t.y[0], t.y[1], t.y[2]});
  // Texel x overlaps (minX, maxX) when x < maxX and x + 1 > minX; the limits
  // are held inside the texture before they become integers.
  const double x0 = std::max(0.0, std::floor(minX)), x1 = std::min(W - 1.0, std::ceil(maxX) - 1.0);
  const double y0 = std::max(0.0, std::floor(minY)), y1 = std::min(H - 1.0, std::ceil(maxY) - 1.0);
  if (!(x0 <= x1 && y0 <= y1)) return;
  const double s = t.area2 > 0.0 ? 1.0 : -1.0;
  for (std::int32_t y = static_cast<std::int32_t>(y0); y <= static_cast<std::int32_t>(y1); ++y) {
    for (std::int32_t x = static_cast<std::int32_t>(x0); x <= static_cast<std::int32_t>(x1); ++x) {
      if (HoldsCentre(t, x, y)) {
        visit(x, y, true);
        continue;
      }
      // Separated when the whole square lies on the outer side of one edge's
      // line (touching it counts as separated).
      bool apart = false;
      for (int k = 0; k < 3 && !apart; ++k) {
        const int k1 = k == 2 ? 0 : k + 1;
        const double ex = t.x[k1] - t.x[k], ey = t.y[k1] - t.y[k];
        double most = -std::numeric_limits<double>::infinity();
        for (int c = 0; c < 4; ++c) {
          const double px = x + (c & 1), py = y + (c >> 1);
          most = std::max(most, s * (ex * (py - t.y[k]) - ey * (px - t.x[k])));
        }
        apart = !(most > 0.0);
      }
      if (!apart) visit(x, y, false);
    }
  }
}

}  // namespace texshift
