#pragma once
// Normal maps held as vectors while they are carried: a normal map's input
// planes decoded into three planes of unit vectors, and a carried result of
// vectors stored back as the output file's values.
#include "texture/normal_encoding.hpp"
#include "texture/texture.hpp"

namespace texshift {

// Whether a texture of `channels` data channels can be read as a normal map:
// 2 (X, Y), 3 (X, Y, Z) or 4 (X, Y, Z and an alpha that is not carried).
bool IsNormalMapChannels(int channels);

// Decodes `texture`'s input in place (every texel of every tile): input
// planes 0, 1 and 2 become the x, y and z of each texel's unit vector
// (DecodeNormal with `encoding`, whose twoChannel must say whether the
// texture has 2 channels), and the texture carries 3 channels from then on;
// a fourth channel's plane is dropped (with its name and type). The
// accumulation plane of the third channel is sized like the others when the
// input had two. `texture` must satisfy IsNormalMapChannels. Runs on the
// OpenMP team when `useTeam`. Throws std::bad_alloc.
void DecodeNormalPlanes(Texture& texture, const NormalEncoding& encoding, bool useTeam);

// Stores `texture`'s result in place: accumulation planes 0, 1, 2 hold a
// vector per texel (outWidth × outHeight; any length), and each becomes the
// channel values of its direction in `encoding` (EncodeNormal): a texel
// without a vector (all zero: not reached, not padded) holds the flat
// normal (0, 0, 1). Planes 0 and 1 only are written for a two-channel
// encoding (plane 2 then keeps its vectors' z). Runs on the OpenMP team when
// `useTeam`.
void EncodeNormalPlanes(Texture& texture, const NormalEncoding& encoding, bool useTeam);

// Scales every vector of accumulation planes 0, 1, 2 of `texture`'s result
// to unit length, leaving texels without a vector (all zero) alone: the
// mean of unit vectors made a unit vector again.
void RenormalizeNormalPlanes(Texture& texture);

}  // namespace texshift
