#pragma once
// The sampling method for one output tile at a time: the target faces of the
// tile are matched and splatted, every other face only takes its random draws,
// so each tile gets exactly the samples a run over the whole layout gives it.
#include <cstdint>
#include <vector>

#include "sampling/correspondence.hpp"
#include "sampling/match_and_scatter.hpp"

namespace texshift {

// MatchAndScatter's work for the faces f of job.target with faceTile[f] ==
// `tile` (faceTile: target.nF entries), through `run`, started
// (StartCorrespondences, which also rewinds it) over the search job.search
// (required here) with job.seeds: the job's textures, each with outTile =
// `tile` and a result of that tile's size, receive the sums of those faces'
// samples, in the order a run over all faces adds them. Ranges of faces
// without one of the tile's are not splatted. Call FinishTexels after it.
// job.progress, if set, is told the tile's faces done and its face count
// after each range; job.times and job.maxDistance are not used. Throws as
// MatchAndScatter does.
void MatchAndScatterTile(const ScatterJob& job, CorrespondenceRun& run, const std::vector<std::int32_t>& faceTile,
                         std::int32_t tile);

}  // namespace texshift
