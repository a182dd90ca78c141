#pragma once
// glTF normal-texture scales applied to a normal map read as vectors.
#include <vector>

#include "texture/texture.hpp"

namespace texshift {

// Scales the decoded vectors of `texture` (input planes 0, 1, 2 hold unit
// vectors, see DecodeNormalPlanes) as glTF defines a normal texture's scale:
// every texel's vector through ScaleNormal. For a tile set, tile 1001 + s
// (the tile of the s-th material an @NAME map reads) takes scales[s]; a
// texture that is no tile set takes scales[0]. Scales of exactly 1, and
// tiles past those given or absent from the set, are left untouched.
void ScaleNormalTiles(Texture& texture, const std::vector<double>& scales);

}  // namespace texshift
