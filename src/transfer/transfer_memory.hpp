#pragma once
#include <cstdint>

namespace texshift {

// The result side of one texture of a transfer: its output size and data
// channels.
struct ResultShape {
  std::int64_t width = 0, height = 0;
  int channels = 3;
};

// Peak bytes MatchAndScatter and FinishTexels allocate for carrying `count`
// textures (results `shapes`) from a source mesh of `sourceVertices` and
// `sourceFaces` to a target of `targetFaces`, with `threads` OpenMP threads,
// besides the meshes and the textures' own planes: the closest-point tree
// and the corner indexes over the source, the random engines, one range's
// sample lists and scatter scratch, and the spread pass's row buffers. An
// upper bound; the tree's share is measured, not derived.
std::uint64_t TransferBytes(std::int64_t sourceVertices, std::int64_t sourceFaces,
                            std::int64_t targetFaces, const ResultShape* shapes, int count,
                            int threads);

}  // namespace texshift
