#pragma once
// The sampling method's memory beside its code: what MatchAndScatter and
// FinishTexels allocate at their peak, for the run driver's admission.
#include <cstdint>

#include "search/method_common.hpp"

namespace texshift {

// Peak bytes MatchAndScatter and FinishTexels allocate for carrying `count`
// textures (results `shapes`, count entries) from a source mesh of
// `sourceVertices` and `sourceFaces` to a target of `targetFaces`, with
// `threads` OpenMP threads, besides the meshes and the textures' own planes:
// the source search (SourceSearchBytes), the random engines, one range's
// sample lists and scatter scratch, and the spread pass's row buffers. An
// upper bound.
std::uint64_t SamplingPeakBytes(std::int64_t sourceVertices, std::int64_t sourceFaces,
                                std::int64_t targetFaces, const ResultShape* shapes, int count,
                                int threads);

// Bytes MatchAndScatter holds beside SamplingPeakBytes when it carries
// tangent-space normal maps to a target of `targetFaces`: one range's
// sample points and ScatterNormals's contributions.
std::uint64_t NormalSplatBytes(std::int64_t targetFaces);

}  // namespace texshift
