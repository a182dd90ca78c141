#include "app/extended_run.hpp"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <ImfThreading.h>
#include <omp.h>

#include "app/admission.hpp"
#include "app/grouped_run.hpp"
#include "app/pipeline.hpp"
#include "app/progress.hpp"
#include "app/step.hpp"
#include "app/tile_run.hpp"
#include "common/log.hpp"
#include "texture/map_file.hpp"
#include "texture/padding.hpp"
#include "texture/replace_file.hpp"
#include "texture/texture.hpp"
#include "sampling/correspondence.hpp"
#include "sampling/match_and_scatter.hpp"
#include "sampling/splat.hpp"
#include "texel/texel_transfer.hpp"

namespace texshift {
namespace {

static_assert(kMaxMaps <= kMaxSplatTextures, "one transfer carries every map");

// Ends the progress line however the transfer ends.
struct ProgressLine {
  ProgressBar bar;
  ~ProgressLine() { EndProgress(bar); }
};

void ApplyThreadCount(int threads) {
  if (threads <= 0) return;
  omp_set_num_threads(threads);  // the loops and the tree build
  Imf::setGlobalThreadCount(threads);
}

// Writes `texture`'s result completely to a temporary file beside `path`, in
// the format its extension names, with the map's log lines; the caller puts
// it in place.
std::unique_ptr<PendingFile> WriteMapBeside(Texture& texture, const std::string& path) {
  LogLine(WriteLabel(path), path);
  auto pending = std::make_unique<PendingFile>();
  WriteReplacement(path, *pending, [&](const PendingFile& p) { EncodeMap(texture, p, true); });
  LogLine("Done!");
  return pending;
}

// The same for the coverage mask of `texture`.
std::unique_ptr<PendingFile> WriteCoverageBeside(const Texture& texture, const std::string& path) {
  LogLine("WriteCoverage ", path);
  auto pending = std::make_unique<PendingFile>();
  WriteReplacement(path, *pending, [&](const PendingFile& p) { EncodeCoverage(texture, p, true); });
  LogLine("Done!");
  return pending;
}

void Transfer(const Options& o, Texture* const* maps, int count) {
  LogLine("Texshift");
  const BatchSeeds seeds = o.seeded ? SeedBatches(o.seed) : DrawBatchSeeds();
  {
    ProgressLine progress;
    StartProgress(progress.bar, o.progress);
    ShowProgress(progress.bar, 0, targetMesh.nF);
    const FacesDone show = [&](std::int32_t done, std::int32_t total) {
      ShowProgress(progress.bar, done, total);
    };
    const double limit = MaxDistanceOf(o, sourceMesh);
    if (o.method == Method::Texel) {
      TransferByTexels({sourceMesh, targetMesh, maps, count, limit, nullptr, show});
    } else {
      MatchAndScatter({sourceMesh, targetMesh, seeds, maps, count, &targetUVBatches, &sourceUVBatches,
                       kFacesPerRange, limit, nullptr, show});
    }
  }
  if (o.classicOperands) LogLine("fill_in_texelsD");
  // The per-texel method leaves finished texels; the samples' sums are
  // spread and normalised here.
  if (o.method == Method::Sample) FinishTexels(maps, count);
  if (o.classicOperands) {
    LogLine("fill_in_texelsS");
    LogLine("fill_in_texelsR");
  }
  PadTextures(maps, count, o.padding);
  LogLine("Done!");
}

// The run when the maps do not fit side by side: the same step log in the
// same order, while behind it the maps go group by group (TransferInGroups):
// each load line stands for the header check the admission made, the
// decoding happens when the map's group starts, and each write line (and the
// coverage mask's) for an encoding done as its group ended, in the format of
// the output's extension. The outputs go in place together at the end, as in
// any run.
void RunInGroups(const Options& o, const MemoryPlan& plan, Texture* const* maps,
                 const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
  for (const std::string& input : inputs) {
    LogLine(LoadLabel(input), input);
    LogLine("Done!");
  }
  LogLine("Texshift");
  const BatchSeeds seeds = o.seeded ? SeedBatches(o.seed) : DrawBatchSeeds();
  std::vector<std::unique_ptr<PendingFile>> written;
  std::unique_ptr<PendingFile> mask;
  {
    ProgressLine progress;
    StartProgress(progress.bar, o.progress);
    ShowProgress(progress.bar, 0, targetMesh.nF);
    GroupedTextures grouped;
    grouped.inputs = inputs;
    grouped.outputs = outputs;
    grouped.textures = maps;
    grouped.outWidth = o.outWidth;
    grouped.outHeight = o.outHeight;
    grouped.padding = o.padding;
    grouped.perTexel = o.method == Method::Texel;
    grouped.maxDistance = MaxDistanceOf(o, sourceMesh);
    grouped.encode = [&](Texture& t, const std::string& output) {
      // The first map's coverage is taken while its result is still held.
      if (&t == maps[0] && !o.coverage.empty()) {
        RunStep(o.coverage, [&] {
          mask = std::make_unique<PendingFile>();
          WriteReplacement(o.coverage, *mask, [&](const PendingFile& p) { EncodeCoverage(t, p, true); });
        });
      }
      auto pending = std::make_unique<PendingFile>();
      WriteReplacement(output, *pending, [&](const PendingFile& p) { EncodeMap(t, p, true); });
      return pending;
    };
    grouped.progress = [&](std::int64_t done, std::int64_t total) { ShowProgress(progress.bar, done, total); };
    TransferInGroups(plan, grouped, sourceMesh, targetMesh, o.sourceMesh, o.targetMesh, seeds, written);
  }
  if (o.classicOperands) {
    LogLine("fill_in_texelsD");
    LogLine("fill_in_texelsS");
    LogLine("fill_in_texelsR");
  }
  LogLine("Done!");
  for (const std::string& output : outputs) {
    LogLine(WriteLabel(output), output);
    LogLine("Done!");
  }
  if (mask) {
    LogLine("WriteCoverage ", o.coverage);
    LogLine("Done!");
  }
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    RunStep(outputs[k], [&] { CommitReplacement(*written[k]); });
  }
  if (mask) RunStep(o.coverage, [&] { CommitReplacement(*mask); });
}

}  // namespace

int RunExtended(const Options& o) {
  KeepFreedMemory();
  ApplyThreadCount(o.threads);
  StartThreadTeam();
  if (UsesTiles(o)) return RunTiled(o);
  const int count = static_cast<int>(o.maps.size());
  try {
    std::array<Texture, kMaxMaps> textures;
    Texture* maps[kMaxMaps];
    for (int k = 0; k < kMaxMaps; ++k) maps[k] = &textures[static_cast<std::size_t>(k)];

    // A file name no format answers to is refused before any file is opened.
    for (const MapFiles& map : o.maps) {
      RunStep(map.in, [&] { CheckMapExtension(map.in, false); });
      RunStep(map.out, [&] { CheckMapExtension(map.out, true); });
    }
    if (!o.coverage.empty()) RunStep(o.coverage, [&] { CheckMapExtension(o.coverage, true); });

    LoadMeshes(o.sourceMesh.c_str(), o.targetMesh.c_str());
    LogLine("load texture");
    std::vector<std::string> inputs, outputs;
    for (const MapFiles& m : o.maps) {
      inputs.push_back(m.in);
      outputs.push_back(m.out);
    }
    const MemoryPlan plan = AdmitTextures(inputs, o.outWidth, o.outHeight, sourceMesh.nV,
                                          sourceMesh.nF, targetMesh.nF);
    if (plan.groupEnds.size() > 1) {
      RunInGroups(o, plan, maps, inputs, outputs);
      return 0;
    }
    for (int k = 0; k < count; ++k) {
      const std::string& in = o.maps[static_cast<std::size_t>(k)].in;
      RunStep(in, [&] { LoadMap(textures[static_cast<std::size_t>(k)], in.c_str()); });
    }
    if (o.outWidth > 0) {
      for (int k = 0; k < count; ++k) {
        RunStep(o.maps[static_cast<std::size_t>(k)].out,
                [&] { SizeResult(textures[static_cast<std::size_t>(k)], o.outWidth, o.outHeight); });
      }
    }
    RunStep(o.sourceMesh, [&] { Transfer(o, maps, count); }, "transfer to " + o.targetMesh);

    // Every output is finished before any is put in place.
    std::vector<std::unique_ptr<PendingFile>> written(o.maps.size());
    for (int k = 0; k < count; ++k) {
      const std::string& out = o.maps[static_cast<std::size_t>(k)].out;
      RunStep(out, [&] { written[static_cast<std::size_t>(k)] = WriteMapBeside(textures[static_cast<std::size_t>(k)], out); });
    }
    std::unique_ptr<PendingFile> mask;
    if (!o.coverage.empty()) RunStep(o.coverage, [&] { mask = WriteCoverageBeside(textures[0], o.coverage); });
    for (int k = 0; k < count; ++k) {
      RunStep(o.maps[static_cast<std::size_t>(k)].out, [&] { CommitReplacement(*written[static_cast<std::size_t>(k)]); });
    }
    if (mask) RunStep(o.coverage, [&] { CommitReplacement(*mask); });
  } catch (const StepFailure& failure) {
    ReportFailure(failure);
    return 1;
  }
  return 0;
}

}  // namespace texshift
