#pragma once
#include <cstdint>
#include <limits>

namespace texshift {

struct Texture;

// A padding margin that stands for "until no texel is empty".
constexpr std::int32_t kPadUntilFull = std::numeric_limits<std::int32_t>::max();

// Grows the covered regions of the `count` textures outward, ring by ring, by
// up to `rings` texels (kPadUntilFull: until no texel is left empty). A texel
// is covered where weight > 0.001. In each ring, every empty texel with a
// filled 8-neighbour (covered, or filled by an earlier ring) takes, in each
// data plane (AccPlane(c), c < channels), the mean of those neighbours. The
// weight planes are left alone, so they keep marking only covered texels.
// Takes normalised results: planes of outWidth × outHeight; textures of one
// output size must have equal weight planes (true of textures splatted from
// the same samples). rings ≥ 0; 0 changes nothing. Parallel over bands of
// rows; the result does not depend on the thread count. Throws std::bad_alloc
// (texels may then be partly padded).
void PadTextures(Texture* const* textures, int count, std::int32_t rings);

}  // namespace texshift
