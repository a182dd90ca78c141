#pragma once
// A texture reference's texture-coordinate transform (glTF's
// KHR_texture_transform): where on its image a texture is read for a given
// texture coordinate.

namespace texshift {

// Scale first, then rotation about the origin, then offset, in glTF's
// texture space (origin at the image's top left, v down): a renderer reads
// the texture at offset + R(rotation) · (scale ∘ uv), R the matrix
// [cos r, sin r; −sin r, cos r]. `given` says the file gave one; the
// defaults leave every coordinate as it is.
struct TextureTransform {
  double offset[2] = {0.0, 0.0};
  double rotation = 0.0;  // radians
  double scale[2] = {1.0, 1.0};
  bool given = false;
};

// Texture coordinate uv (u, v as texshift stores them: v up, glTF's 1 − v)
// mapped by `t`, written to out (2, may be uv), in the same convention.
// Exactly uv when t leaves every coordinate as it is. Finite values of t and
// uv give finite results; nothing else is checked.
void TransformUv(const TextureTransform& t, const double* uv, double* out);

}  // namespace texshift
