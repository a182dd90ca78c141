#pragma once
// The result planes the per-texel method writes: one colour per covered
// texel and weight 1 there, 0 elsewhere.
#include <cstddef>

#include "texture/texture.hpp"

namespace texshift {

// Where the colours of a result go: `channels` accumulation planes and the
// weight plane, each outWidth × outHeight.
struct TexelResult {
  float* acc[kMaxChannels] = {};
  float* weight = nullptr;
};

// Makes `texture`'s first `channels` (1 to kMaxChannels) accumulation planes and its
// weight plane outWidth × outHeight zeros, and returns them. Throws
// std::bad_alloc.
inline TexelResult ZeroResult(Texture& texture, int channels) {
  const std::size_t texels = static_cast<std::size_t>(texture.outWidth) * static_cast<std::size_t>(texture.outHeight);
  TexelResult result;
  for (int c = 0; c < channels; ++c) {
    texture.AccPlane(c).assign(texels, 0.0f);
    result.acc[c] = texture.AccPlane(c).data();
  }
  texture.weight.assign(texels, 0.0f);
  result.weight = texture.weight.data();
  return result;
}

}  // namespace texshift
