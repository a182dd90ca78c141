#include "mesh/texture_transform.hpp"

#include <cmath>

namespace texshift {

void TransformUv(const TextureTransform& t, const double* uv, double* out) {
  const bool identity = t.offset[0] == 0.0 && t.offset[1] == 0.0 && t.rotation == 0.0 && t.scale[0] == 1.0 &&
                        t.scale[1] == 1.0;
  if (identity) {
    // Kept bit for bit: the way into glTF's frame and back would round v.
    out[0] = uv[0];
    out[1] = uv[1];
    return;
  }
  // The transform is defined on glTF's coordinates, whose v runs down the
  // image: the stored v is 1 − v there.
  const double u = uv[0] * t.scale[0], v = (1.0 - uv[1]) * t.scale[1];
  const double c = std::cos(t.rotation), s = std::sin(t.rotation);
  const double tu = t.offset[0] + c * u + s * v;
  const double tv = t.offset[1] - s * u + c * v;
  out[0] = tu;
  out[1] = 1.0 - tv;
}

}  // namespace texshift
