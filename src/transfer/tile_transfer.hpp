#pragma once
// The sampling method for one output tile at a time: the target faces of the
// tile are matched and splatted, every other face only takes its random draws,
// so each tile gets exactly the samples a run over the whole layout gives it.
#include <cstdint>
#include <vector>

#include "mesh/mesh.hpp"
#include "transfer/correspondence.hpp"
#include "transfer/transfer.hpp"

namespace texshift {

struct Texture;

// Rewinds the random engines of `run` (started by StartCorrespondences over
// the source mesh) to the start of the target's faces, seeded by `seeds`,
// keeping its tree and corner index.
void RestartCorrespondences(const BatchSeeds& seeds, CorrespondenceRun& run);

// MatchAndScatter's work for the faces f of `target` with faceTile[f] ==
// `tile` (faceTile: target.nF entries), through `run` (restarted): the
// `count` textures, each with outTile = `tile` and a result of that tile's
// size, receive the sums of those faces' samples, in the order a run over all
// faces adds them. Ranges of faces without one of the tile's are not
// splatted. Call FinishTexels after it. `progress`, if set, is told the
// tile's faces done and its face count after each range. Throws as
// MatchAndScatter does.
void MatchAndScatterTile(const Mesh& source, const Mesh& target, CorrespondenceRun& run,
                         const std::vector<std::int32_t>& faceTile, std::int32_t tile,
                         Texture* const* textures, int count, UVBatches& targetUVBatches,
                         UVBatches& sourceUVBatches, const FacesDone& progress = {});

}  // namespace texshift
