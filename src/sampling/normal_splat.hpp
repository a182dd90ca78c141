#pragma once
// The sampling method's splat of tangent-space normal maps: each sample
// reads the source map's vector at its source texel, turns it from the
// source's tangent frame at its closest source point into the target's
// frame at the sample's own point, and adds it at its target texel.
#include <cstdint>
#include <vector>

#include "common/uv_sample.hpp"
#include "mesh/mesh_view.hpp"
#include "mesh/tangent_frame.hpp"
#include "sampling/correspondence.hpp"

namespace texshift {

struct Texture;

// The corner frames (MeshCornerFrames) of the source mesh and of the target
// mesh the samples were drawn on.
struct SplatFrames {
  const CornerFrames* source = nullptr;
  const CornerFrames* target = nullptr;
};

// Working space of ScatterNormals, kept from call to call so that ranges of
// one run allocate only for the first. Nothing in it outlives a call.
struct NormalScratch {
  // One sample's contribution: its target texel (-1: none) and vector.
  struct Contribution {
    std::int32_t texel;
    float v[3];
  };
  std::vector<Contribution> contributions;
};

// Adds the samples of target faces firstFace, firstFace + 1, ... (entry i of
// every list for face firstFace + i; UV lists and points from one
// CorrespondFaces call) into each of the `count` tangent-space maps: its
// input planes 0, 1, 2 hold unit vectors in the source's frames
// (DecodeNormalPlanes); accumulation planes 0, 1, 2 gain, at the sample's
// target texel (the splat's texel rules, tiles and repetition included), the
// vector in the target's frame, and the texture's weight 1. FinishTexels
// then spreads and normalises them as it does colours. Runs on the OpenMP
// team; the sums do not depend on the thread count. Throws std::bad_alloc.
void ScatterNormals(Texture* const* textures, int count, std::int32_t firstFace, const UVBatches& targetUVBatches,
                    const UVBatches& sourceUVBatches, const SamplePoints& points, const SplatFrames& frames,
                    NormalScratch& scratch);

}  // namespace texshift
