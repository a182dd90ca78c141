#include "app/extended_run.hpp"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <ImfThreading.h>
#include <omp.h>

#include "app/pipeline.hpp"
#include "app/progress.hpp"
#include "app/step.hpp"
#include "app/tile_run.hpp"
#include "common/log.hpp"
#include "texture/map_file.hpp"
#include "texture/padding.hpp"
#include "texture/replace_file.hpp"
#include "texture/texture.hpp"
#include "transfer/correspondence.hpp"
#include "transfer/splat.hpp"
#include "transfer/texel_transfer.hpp"
#include "transfer/transfer.hpp"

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
  BeginReplacement(path, *pending);
  EncodeMap(texture, *pending, true);
  LogLine("Done!");
  return pending;
}

// The same for the coverage mask of `texture`.
std::unique_ptr<PendingFile> WriteCoverageBeside(const Texture& texture, const std::string& path) {
  LogLine("WriteCoverage ", path);
  auto pending = std::make_unique<PendingFile>();
  BeginReplacement(path, *pending);
  EncodeCoverage(texture, *pending, true);
  LogLine("Done!");
  return pending;
}

void Transfer(const Options& o, Texture* const* maps, int count) {
  LogLine("Texshift");
  if (o.method == Method::Texel) {
    TransferByTexels(sourceMesh, targetMesh, maps, count);
    if (o.classicOperands) {
      LogLine("fill_in_texelsD");
      LogLine("fill_in_texelsS");
      LogLine("fill_in_texelsR");
    }
    PadTextures(maps, count, o.padding);
    LogLine("Done!");
    return;
  }
  const BatchSeeds seeds = o.seeded ? SeedBatches(o.seed) : DrawBatchSeeds();
  {
    ProgressLine progress;
    StartProgress(progress.bar, o.progress);
    ShowProgress(progress.bar, 0, targetMesh.nF);
    MatchAndScatter(sourceMesh, targetMesh, seeds, maps, count, targetUVBatches, sourceUVBatches,
                    kFacesPerRange, nullptr, [&](std::int32_t done, std::int32_t total) {
                      ShowProgress(progress.bar, done, total);
                    });
  }
  if (o.classicOperands) LogLine("fill_in_texelsD");
  FinishTexels(maps, count);
  if (o.classicOperands) {
    LogLine("fill_in_texelsS");
    LogLine("fill_in_texelsR");
  }
  PadTextures(maps, count, o.padding);
  LogLine("Done!");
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
