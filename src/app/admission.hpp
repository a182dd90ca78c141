#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/memory_plan.hpp"

namespace texshift {

// Environment variable that caps the memory a run plans to use, in bytes,
// below what the system reports (a job's share of a shared machine, say).
constexpr const char* kMemoryLimitVariable = "TEXSHIFT_MEMORY_LIMIT";

// Decides, before any texture is decoded and with both meshes loaded, how a
// run carries the textures read from `inputs` (in order; 3 data channels,
// results of outWidth × outHeight, or each its input's size when both are 0):
// all together when they fit what the machine can still give (MemoryRoom,
// capped by kMemoryLimitVariable), else in consecutive groups that do. When
// some input is not a regular file (it is then opened only at its step) or
// its header cannot be read as an EXR file's, it plans one group of all: the run goes as it would have, and its failing step reports.
// Throws StepFailure naming the first texture that does not fit even alone:
// "needs <bytes>, <bytes> available" (FormatBytes).
MemoryPlan AdmitTextures(const std::vector<std::string>& inputs, std::int32_t outWidth,
                         std::int32_t outHeight, std::int64_t sourceVertices,
                         std::int64_t sourceFaces, std::int64_t targetFaces);

// One map of a tile run as the admission sees it: its input (a file or a
// `<UDIM>` pattern) and the largest output it is carried to.
struct TileRunMap {
  std::string input;
  std::int32_t outWidth = 0, outHeight = 0;  // 0: each output tile the size of its input tile
};

// Checks, before any texture is decoded and with both meshes loaded, that a
// tile run fits what the machine can still give: every map's input tiles
// decoded side by side, with one output (tile or file) of every map being
// worked on and the transfer's structures. When some input cannot be
// inspected (not a regular file, no tile matches, an unreadable header), it
// checks nothing: that input's own step reports. Throws StepFailure naming the
// input of the first map that no longer fits: "needs <bytes>, <bytes> available".
void AdmitTileRun(const std::vector<TileRunMap>& maps, std::int64_t sourceVertices,
                  std::int64_t sourceFaces, std::int64_t targetFaces);

}  // namespace texshift
