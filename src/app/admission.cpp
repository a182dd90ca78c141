#include "app/admission.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include <ImfThreading.h>
#include <omp.h>

#include "app/step.hpp"
#include "common/available_memory.hpp"
#include "texture/exr_header.hpp"

namespace texshift {
namespace {

// The cap kMemoryLimitVariable sets: a whole decimal number of bytes, or
// none when unset or not such a number.
std::uint64_t LimitFromEnvironment() {
  const char* text = std::getenv(kMemoryLimitVariable);
  if (text == nullptr || *text < '0' || *text > '9') return UINT64_MAX;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return UINT64_MAX;
  return value;
}

MemoryPlan AllTogether(std::size_t count) {
  MemoryPlan plan;
  plan.groupEnds.push_back(count);
  return plan;
}

}  // namespace

MemoryPlan AdmitTextures(const std::vector<std::string>& inputs, std::int32_t outWidth,
                         std::int32_t outHeight, std::int64_t sourceVertices,
                         std::int64_t sourceFaces, std::int64_t targetFaces) {
  std::vector<TextureNeed> needs;
  try {
    for (const std::string& input : inputs) {
      const ExrLayout layout = InspectExr(input.c_str());
      const std::int64_t w = outWidth > 0 ? outWidth : layout.width;
      const std::int64_t h = outWidth > 0 ? outHeight : layout.height;
      needs.push_back(NeedOfTexture(layout, 3, w, h, Imf::globalThreadCount()));
    }
  } catch (const std::exception&) {
    return AllTogether(inputs.size());
  }
  const RunShape run{sourceVertices, sourceFaces, targetFaces, omp_get_max_threads()};
  const std::uint64_t room = std::min(MemoryRoom(ReadMemoryLimits()), LimitFromEnvironment());
  MemoryPlan plan = PlanMemory(needs, run, room);
  if (plan.groupEnds.empty()) {
    throw StepFailure{inputs[plan.refused],
                      "needs " + FormatBytes(plan.need) + ", " + FormatBytes(room) + " available"};
  }
  return plan;
}

}  // namespace texshift
