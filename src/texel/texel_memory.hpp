#pragma once
// The per-texel method's memory beside its code: what TransferByTexels
// allocates at its peak, for the run driver's admission.
#include <cstdint>

#include "search/method_common.hpp"

namespace texshift {

// Peak bytes TransferByTexels allocates for carrying `count` textures
// (results `shapes`, count entries) from a source mesh of `sourceVertices`
// and `sourceFaces` to a target of `targetFaces`, with `threads` OpenMP
// threads, besides the meshes and the textures' own planes: the source
// search (SourceSearchBytes), each thread's PointSearch, and for the largest
// output size the coverage and matches (about 20 B per covered texel, counted
// for every output texel since coverage is not known before the run) with the
// coverage's owner plane, and 48 B per target face. An upper bound, except
// for the chart masks (1 B per input texel of each input size, and of each
// tile of a tile set), whose input sizes these parameters do not give: the
// caller counts them beside the input planes.
std::uint64_t TexelPeakBytes(std::int64_t sourceVertices, std::int64_t sourceFaces, std::int64_t targetFaces,
                             const ResultShape* shapes, int count, int threads);

// Bytes TransferByTexels holds beside TexelPeakBytes when it carries
// tangent-space normal maps to outputs of at most `outputTexels` texels:
// each covered texel's closest source point.
std::uint64_t TexelNormalBytes(std::int64_t outputTexels);

}  // namespace texshift
