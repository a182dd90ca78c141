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
#include "texture/image_file.hpp"
#include "texture/map_file.hpp"
#include "texture/texture_memory.hpp"
#include "texture/tile_set.hpp"
#include "texture/udim.hpp"
#include "sampling/sampling_memory.hpp"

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

// The room a run may count on: what the machine can give, capped by
// kMemoryLimitVariable.
std::uint64_t Room() { return std::min(MemoryRoom(ReadMemoryLimits()), LimitFromEnvironment()); }

}  // namespace

MemoryPlan AdmitTextures(const std::vector<std::string>& inputs, std::int32_t outWidth,
                         std::int32_t outHeight, std::int64_t sourceVertices,
                         std::int64_t sourceFaces, std::int64_t targetFaces) {
  std::vector<TextureNeed> needs;
  try {
    for (const std::string& input : inputs) {
      // Anything but a regular file (a pipe, say) is read only at its step.
      if (!IsRegularFile(input.c_str())) return AllTogether(inputs.size());
      const ExrLayout layout = InspectExr(input.c_str());
      const std::int64_t w = outWidth > 0 ? outWidth : layout.width;
      const std::int64_t h = outWidth > 0 ? outHeight : layout.height;
      needs.push_back(NeedOfTexture(layout, 3, w, h, Imf::globalThreadCount()));
    }
  } catch (const std::exception&) {
    return AllTogether(inputs.size());
  }
  const RunShape run{sourceVertices, sourceFaces, targetFaces, omp_get_max_threads()};
  const std::uint64_t room = Room();
  MemoryPlan plan = PlanMemory(needs, run, room);
  if (plan.groupEnds.empty()) {
    throw StepFailure{inputs[plan.refused],
                      "needs " + FormatBytes(plan.need) + ", " + FormatBytes(room) + " available"};
  }
  return plan;
}

void AdmitTileRun(const std::vector<TileRunMap>& maps, std::int64_t sourceVertices,
                  std::int64_t sourceFaces, std::int64_t targetFaces) {
  std::vector<TextureNeed> needs;
  try {
    for (const TileRunMap& map : maps) {
      std::string first = map.input;
      std::vector<TileSize> sizes;
      if (IsTilePattern(map.input)) {
        const std::vector<std::int32_t> numbers = FindTiles(map.input);
        first = TilePath(map.input, numbers.front());
        for (const std::int32_t number : numbers) sizes.push_back(InspectTile(map.input, number));
      }
      if (!IsRegularFile(first.c_str())) return;
      // An EXR map carries its three colour channels; the tiles of a set
      // share the first one's channels (checked as they are read).
      ExrLayout tile;
      int channels = 3;
      if (IsExrPath(first)) {
        tile = InspectExr(first.c_str());
      } else {
        const ImageLayout image = InspectImage(first.c_str());
        tile.width = image.width;
        tile.height = image.height;
        channels = image.channels;
      }
      // Tiles may differ in size: the largest decodes and comes out the
      // largest (an output tile without an input tile of its number takes
      // the first one's size).
      std::uint64_t texels = 0;
      TileSize largest{tile.width, tile.height};
      for (const TileSize& s : sizes) {
        const std::uint64_t n = static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height);
        texels += n;
        if (n > static_cast<std::uint64_t>(largest.width) * static_cast<std::uint64_t>(largest.height)) largest = s;
      }
      const std::int64_t w = map.outWidth > 0 ? map.outWidth : largest.width;
      const std::int64_t h = map.outWidth > 0 ? map.outHeight : largest.height;
      TextureNeed need = NeedOfTexture(tile, channels, w, h, Imf::globalThreadCount());
      if (!sizes.empty()) {
        // A set holds its input planes over all its tiles, and one output's
        // accumulation planes and encoding buffer (8 B a texel); each tile is
        // read into a record of its own first, besides the codec's buffers.
        const std::uint64_t out = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
        need.decode += TextureBytes(largest.width, largest.height, channels, largest.width, largest.height);
        need.held = 4 * static_cast<std::uint64_t>(channels) * texels + (4 * static_cast<std::uint64_t>(channels + 1) + 8) * out;
      }
      needs.push_back(need);
    }
  } catch (const std::exception&) {
    return;
  }
  // The peak with maps [0, k]: everything held, and the most of what comes
  // and goes: one tile decoded at a time, the transfer's structures, one
  // output encoded at a time.
  const auto peakWith = [&](std::size_t k) {
    std::uint64_t held = 0, decode = 0, encode = 0;
    std::vector<ResultShape> shapes;
    for (std::size_t i = 0; i <= k; ++i) {
      held = held > UINT64_MAX - needs[i].held ? UINT64_MAX : held + needs[i].held;
      decode = std::max(decode, needs[i].decode);
      encode = std::max(encode, needs[i].encode);
      shapes.push_back(needs[i].result);
    }
    const std::uint64_t transfer = SamplingPeakBytes(sourceVertices, sourceFaces, targetFaces, shapes.data(),
                                                 static_cast<int>(shapes.size()), omp_get_max_threads());
    const std::uint64_t moving = std::max({decode, transfer, encode});
    return held > UINT64_MAX - moving ? UINT64_MAX : held + moving;
  };
  const std::uint64_t room = Room();
  for (std::size_t k = 0; k < needs.size(); ++k) {
    if (peakWith(k) > room) {
      // The figure is the whole run's, so that the user sees what it takes.
      throw StepFailure{maps[k].input, "needs " + FormatBytes(peakWith(needs.size() - 1)) + ", " +
                                           FormatBytes(room) + " available"};
    }
  }
}

}  // namespace texshift
