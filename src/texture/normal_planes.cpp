/*
 * Converts a normal map's planes in place between stored channel values and tangent-space vectors.
 * Decoding works on the input planes and leaves the texture with three channels; renormalizing and
 * encoding work on the accumulation planes. Renormalizing must come before encoding, because it
 * takes the values as vectors.
 */
#include "texture/normal_planes.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace texshift {

bool IsNormalMapChannels(int channels) { return channels >= 2 && channels <= 4; }

void DecodeNormalPlanes(Texture& texture, const NormalEncoding& encoding, bool useTeam) {
  const std::size_t n = texture.inR.size();
  // Z needs a plane to be written to, and the result needs one of matching size. This has to
  // happen before channels is set to 3 below.
  if (texture.channels == 2) {
    texture.inB.assign(n, 0.0f);
    texture.accB.assign(texture.accR.size(), 0.0f);
  }
  if (texture.channels == 4) {
    // Swapping with an empty plane releases the memory, which clearing alone need not do.
    Texture::Plane().swap(texture.inA);
    Texture::Plane().swap(texture.accA);
    if (texture.channelNames.size() > 3) texture.channelNames.resize(3);
    if (texture.channelTypes.size() > 3) texture.channelTypes.resize(3);
  }
  texture.channels = 3;
  // The pointers are taken only now, since the assign above may have moved inB's storage.
  float* x = texture.inR.data();
  float* y = texture.inG.data();
  float* z = texture.inB.data();
  const std::int64_t count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(static) if (useTeam)
  for (std::int64_t i = 0; i < count; ++i) {
    const float c[3] = {x[i], y[i], z[i]};
    // For example, (1, 0.5, 0.5) becomes (1, 0, 0). In a two-channel map the zero passed as c[2]
    // is ignored and Z comes from X and Y.
    const std::array<double, 3> v = DecodeNormal(c, encoding);
    x[i] = static_cast<float>(v[0]);
    y[i] = static_cast<float>(v[1]);
    z[i] = static_cast<float>(v[2]);
  }
}

void EncodeNormalPlanes(Texture& texture, const NormalEncoding& encoding, bool useTeam) {
  float* x = texture.accR.data();
  float* y = texture.accG.data();
  float* z = texture.accB.data();
  const std::int64_t count = static_cast<std::int64_t>(texture.accR.size());
#pragma omp parallel for schedule(static) if (useTeam)
  for (std::int64_t i = 0; i < count; ++i) {
    // EncodeNormal stores a vector without length as the flat normal.
    float c[3];
    EncodeNormal({x[i], y[i], z[i]}, encoding, c);
    x[i] = c[0];
    y[i] = c[1];
    // EncodeNormal leaves c[2] unset for a two-channel map, so it must not be read then.
    if (!encoding.twoChannel) z[i] = c[2];
  }
}

void RenormalizeNormalPlanes(Texture& texture) {
  float* x = texture.accR.data();
  float* y = texture.accG.data();
  float* z = texture.accB.data();
  const std::int64_t count = static_cast<std::int64_t>(texture.accR.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < count; ++i) {
    // Squaring in double keeps tiny vectors alive: 1e-30 squared would underflow to zero in float.
    const double len = std::sqrt(static_cast<double>(x[i]) * x[i] + static_cast<double>(y[i]) * y[i] +
                                 static_cast<double>(z[i]) * z[i]);
    // The negated comparison also catches NaN. Texels without a usable length stay as they are
    // instead of becoming (0, 0, 1); others are scaled, (0, 0.3, 0.4) to (0, 0.6, 0.8).
    if (!(len > 0.0) || !std::isfinite(len)) continue;
    x[i] = static_cast<float>(x[i] / len);
    y[i] = static_cast<float>(y[i] / len);
    z[i] = static_cast<float>(z[i] / len);
  }
}

}  // namespace texshift
