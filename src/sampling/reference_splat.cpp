#include "sampling/reference_splat.hpp"

#include "sampling/splat.hpp"
#include "texture/texture.hpp"

namespace texshift {

void Texture::fill_in_texels(const UVBatches& targetUVBatches, const UVBatches& sourceUVBatches) {
  Texture* self = this;
  FillInTexels(&self, 1, targetUVBatches, sourceUVBatches);
}

void FillInTexels(Texture* const* textures, int count, const UVBatches& targetUVBatches,
                  const UVBatches& sourceUVBatches) {
  // Each sample adds its source colour to the 3 × 3 block around its target
  // texel, limited to the texture. The same sums come out of adding each
  // sample once, at its target texel, and then spreading every texel's sum
  // over its own block: nine times fewer scattered additions.
  ScatterScratch scratch;
  ScatterSamples(textures, count, targetUVBatches, sourceUVBatches, scratch);
  FinishTexels(textures, count);
}

}  // namespace texshift
