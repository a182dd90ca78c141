#include "texture/normal_encoding.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <half.h>

namespace texshift {
namespace {

using Vec = std::array<double, 3>;

// v scaled to unit length, or (0, 0, 1) when it has none.
Vec UnitOrUp(const Vec& v) {
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(len > 0.0) || !std::isfinite(len)) return {0.0, 0.0, 1.0};
  return {v[0] / len, v[1] / len, v[2] / len};
}

// Channel value x in [0, 1] as the file's sample type holds it.
float AsStored(double x, SampleType type) {
  switch (type) {
    case SampleType::UInt8: return static_cast<float>(std::floor(x * 255.0 + 0.5) / 255.0);
    case SampleType::UInt16: return static_cast<float>(std::floor(x * 65535.0 + 0.5) / 65535.0);
    case SampleType::Half: return static_cast<float>(half(static_cast<float>(x)));
    case SampleType::Float:
    case SampleType::UInt32:  // held as the float it reads as
      break;
  }
  return static_cast<float>(x);
}

}  // namespace

std::array<double, 3> DecodeNormal(const float* c, const NormalEncoding& encoding) {
  const double x = 2.0 * static_cast<double>(c[0]) - 1.0;
  double y = 2.0 * static_cast<double>(c[1]) - 1.0;
  if (encoding.green == NormalGreen::Down) y = -y;
  double z = 0.0;
  if (encoding.twoChannel) {
    // Rounded samples can put (X, Y) just outside the unit disc; such a
    // pair reads as a vector in the tangent plane rather than as nothing.
    z = std::sqrt(std::max(0.0, 1.0 - x * x - y * y));
  } else {
    z = 2.0 * static_cast<double>(c[2]) - 1.0;
  }
  return UnitOrUp({x, y, z});
}

void EncodeNormal(const std::array<double, 3>& n, const NormalEncoding& encoding, float* c) {
  Vec v = UnitOrUp(n);
  if (encoding.green == NormalGreen::Down) v[1] = -v[1];
  const int channels = encoding.twoChannel ? 2 : 3;
  for (int k = 0; k < channels; ++k) {
    const double x = std::clamp(0.5 * (v[static_cast<std::size_t>(k)] + 1.0), 0.0, 1.0);
    c[k] = AsStored(x, encoding.sampleType);
  }
}

void ScaleNormal(std::array<double, 3>& n, double scale) {
  n = UnitOrUp({n[0] * scale, n[1] * scale, n[2]});
}

}  // namespace texshift
