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
// some input's header cannot be read as an EXR file's, it plans one group of
// all: the run goes as it would have, and its failing step reports.
// Throws StepFailure naming the first texture that does not fit even alone:
// "needs <bytes>, <bytes> available" (FormatBytes).
MemoryPlan AdmitTextures(const std::vector<std::string>& inputs, std::int32_t outWidth,
                         std::int32_t outHeight, std::int64_t sourceVertices,
                         std::int64_t sourceFaces, std::int64_t targetFaces);

}  // namespace texshift
