#pragma once
// The UV layout of a mesh interpolated over one face: what turns a point on a
// face (a sample, a closest point) into its UV.
#include <array>
#include <cstdint>

#include "common/uv_sample.hpp"
#include "mesh/mesh_view.hpp"
#include "search/barycentric.hpp"

namespace texshift {

// What interpolating the UV layout over one face needs: its barycentric
// frame and its three texcoords.
struct UVFrame {
  BarycentricFrame geometry;
  const double* UV[3];
};

// The UV frame of face `face` of `mesh`, whose indices must be valid.
UVFrame MakeUVFrame(const MeshView& mesh, std::int32_t face);

// The UV at point X of the frame's face: the texcoords weighted by the
// barycentric weights of X (widened to double), summed in corner order.
inline UVSample UVInFrame(const UVFrame& fr, const double* X) {
  const std::array<float, 3> w = WeightsInFrame(fr.geometry, X);
  const double w0 = w[0], w1 = w[1], w2 = w[2];
  return UVSample{(w0 * fr.UV[0][0] + w1 * fr.UV[1][0]) + w2 * fr.UV[2][0],
                  (w0 * fr.UV[0][1] + w1 * fr.UV[1][1]) + w2 * fr.UV[2][1]};
}

// The UV of point X on face `face` of `mesh` (UVInFrame of the face's frame).
UVSample UVAtPoint(const MeshView& mesh, std::int32_t face, const double* X);

}  // namespace texshift
