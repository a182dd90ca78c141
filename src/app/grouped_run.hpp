#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/memory_plan.hpp"
#include "texture/replace_file.hpp"
#include "texture/texture.hpp"
#include "sampling/correspondence.hpp"

namespace texshift {

// The textures of a run whose memory plan has several groups, and what to do
// with each besides the transfer.
struct GroupedTextures {
  std::vector<std::string> inputs, outputs;  // one each per texture, in order
  Texture* const* textures = nullptr;        // as many, empty
  std::int32_t outWidth = 0, outHeight = 0;  // result size; both 0: the input's
  std::int32_t padding = 0;                  // rings for PadTextures
  // Samples farther than this from the source carry no colour (infinity: no limit).
  double maxDistance = std::numeric_limits<double>::infinity();
  // Carried by the per-texel method (TransferByTexels) instead of samples.
  bool perTexel = false;
  // Writes texture k's result to the finished temporary file beside its
  // output (not yet in place). Runs once per texture, in order.
  std::function<std::unique_ptr<PendingFile>(Texture&, const std::string& output)> encode;
  // Told target faces done of all faces to do, summed over the groups.
  std::function<void(std::int64_t done, std::int64_t total)> progress;
};

// Carries the textures one group of `plan` after another, each group as a
// whole run would carry them all: its textures decoded (and given the result
// size) only when the group starts, the samples matched from the same
// `seeds`, so every result is bit for bit that of an all-at-once run, then
// scattered, finished and padded; each result is encoded into `written[k]`
// and the texture freed before the next group starts. Silent (no log lines).
// Throws StepFailure naming the texture's input (decoding), the source mesh
// with "transfer to <target>: " leading the reason (transfer), or the output
// (encoding).
void TransferInGroups(const MemoryPlan& plan, const GroupedTextures& maps, const Mesh& source,
                      const Mesh& target, const std::string& sourceFile,
                      const std::string& targetFile, const BatchSeeds& seeds,
                      std::vector<std::unique_ptr<PendingFile>>& written);

// Frees every buffer of `texture`, leaving it empty.
void ReleaseTexture(Texture& texture);

}  // namespace texshift
