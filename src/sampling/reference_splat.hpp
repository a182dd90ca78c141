#pragma once
// The reference splat: every sample of the whole lists added to the textures
// in one call. The tool splats range by range (ScatterSamples, then
// FinishTexels, splat.hpp) and must end with exactly these sums, bit for bit;
// the ranged-equality tests hold it to that. Texture::fill_in_texels
// (texture.hpp) is this for one texture, and lives in reference_splat.cpp.
#include "common/uv_sample.hpp"

namespace texshift {

struct Texture;

// Splats every sample pair of the two batch arrays into the `count` textures
// (1 to kMaxSplatTextures) and normalises them. A sample reads its source
// texel in the texture's input (width × height) and adds to the 3 × 3 block
// around its target texel in the output (outWidth × outHeight), in each of
// the texture's `channels` data planes; a sample whose target UV is
// UnmatchedSample() adds nothing. Textures of equal input and output sizes
// share one pass over the samples. Each texture must be loaded (input planes
// of width × height, accumulators and weight of outWidth × outHeight zeros)
// and appear once; sourceUVBatches[b] must be at least as long as
// targetUVBatches[b]. Throws std::bad_alloc.
void FillInTexels(Texture* const* textures, int count, const UVBatches& targetUVBatches,
                  const UVBatches& sourceUVBatches);

}  // namespace texshift
