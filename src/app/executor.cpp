#include "app/executor.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "app/asset.hpp"
#include "app/asset_sources.hpp"
#include "app/commit.hpp"
#include "app/execution.hpp"
#include "app/normal_maps.hpp"
#include "app/progress.hpp"
#include "app/step.hpp"
#include "common/log.hpp"
#include "texture/map_file.hpp"
#include "texture/replace_file.hpp"
#include "texture/udim.hpp"
#include "sampling/correspondence.hpp"

namespace texshift {
namespace {

std::string OutputPath(const Execution& x, const PlanStep& step) {
  return OutputFile(x.o, step.act == Act::Coverage ? -1 : step.map, step.part);
}

// A plain file that may be read on another thread: not a tile set (read
// tile by tile with its own log lines), and a regular file, so that opening
// it early cannot block or read what a failed run should not.
bool ReadableAhead(const Execution& x, const PlanStep& step) {
  const std::string& in = Map(x, step.map).in;
  return !IsTilePattern(in) && !IsMaterialInput(x.o, in) && IsRegularFile(in.c_str());
}

// Writes the output of an Encode or Coverage step beside its destination.
std::unique_ptr<PendingFile> EncodeOutput(Execution& x, const PlanStep& step, bool useTeam) {
  const std::string path = OutputPath(x, step);
  auto pending = std::make_unique<PendingFile>();
  RunStep(path, [&] {
    Texture& t = MapTexture(x, step.map);
    WriteReplacement(path, *pending, [&](const PendingFile& p) {
      if (step.act == Act::Coverage) {
        EncodeCoverage(t, p, useTeam);
      } else if (IsNormalKind(KindOf(x.o, step.map))) {
        const NormalEncoding& in = x.normalIn[static_cast<std::size_t>(step.map)];
        EncodeNormalOutput(t, NormalOutputEncoding(t, in, x.o, Map(x, step.map).out), p, useTeam);
      } else {
        EncodeMap(t, p, useTeam);
      }
    });
  });
  return pending;
}

// Starts, on threads of their own, the decodes (or encodes) of the steps
// after `i` of the same kind that the log reaches next, up to plan.ahead of
// them: only log lines and commits may stand between.
void StartAhead(Execution& x, std::size_t i) {
  const std::vector<PlanStep>& steps = x.plan.steps;
  const bool decoding = steps[i].act == Act::Decode;
  int started = 0;
  for (std::size_t j = i + 1; j < steps.size() && started < x.plan.ahead; ++j) {
    const PlanStep& step = steps[j];
    if (step.act == Act::Log || step.act == Act::Commit) continue;
    const bool same = decoding ? step.act == Act::Decode
                               : step.act == Act::Encode || step.act == Act::Coverage;
    if (!same) break;
    ++started;
    if (x.ahead[j].valid()) continue;
    if (decoding) {
      if (!ReadableAhead(x, step)) break;
      x.ahead[j] = StartJob([&x, &step] { DecodeMap(x, step.map, false, false); }, true);
    } else {
      x.ahead[j] = StartJob([&x, &step, j] { x.encoded[j] = EncodeOutput(x, step, false); }, true);
    }
  }
}

// Runs step i now, or collects it when it was started ahead.
void RunOrCollect(Execution& x, std::size_t i, bool useTeam) {
  const PlanStep& step = x.plan.steps[i];
  if (x.ahead[i].valid()) {
    x.ahead[i].get();
  } else if (step.act == Act::Decode) {
    DecodeMap(x, step.map, step.logged, useTeam);
  } else {
    x.encoded[i] = EncodeOutput(x, step, useTeam);
  }
}

void Decode(Execution& x, std::size_t i) {
  const PlanStep& step = x.plan.steps[i];
  const std::string& in = Map(x, step.map).in;
  const bool plainFile = !IsTilePattern(in) && !IsMaterialInput(x.o, in);
  if (step.logged && plainFile) LogLine(LoadLabel(in), in);
  StartAhead(x, i);
  RunOrCollect(x, i, true);
  if (step.logged && plainFile) LogLine("Done!");
}

// Notes an encoded output for the run's caller, when it asked.
void ReportOutput(Execution& x, const PlanStep& step) {
  if (x.data.hooks == nullptr || x.data.hooks->outputs == nullptr || step.act != Act::Encode) return;
  const Texture& t = MapTexture(x, step.map);
  OutputReport report{OutputPath(x, step), t.outWidth, t.outHeight, 0, 0.0};
  for (const float w : t.weight) report.covered += static_cast<double>(w) > 0.001 ? 1 : 0;
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - x.start).count();
  x.data.hooks->outputs->push_back(std::move(report));
}

void Encode(Execution& x, std::size_t i) {
  StartAhead(x, i);
  RunOrCollect(x, i, true);
  ReportOutput(x, x.plan.steps[i]);
  RecordOutput(x, x.plan.steps[i], OutputPath(x, x.plan.steps[i]));
  x.written.push_back(Written{x.plan.steps[i].map, std::move(x.encoded[i])});
}

// The size of map k's result for `part`: the run's --size, or for a tile,
// the input tile of its number (else the set's first tile, or the input's
// own size when it is one file). The result repeats over UV space for a
// wrapped part and is that one tile for a tile.
void Size(Execution& x, const PlanStep& step) {
  Texture& t = MapTexture(x, step.map);
  // A texture read lean gets its result planes from the method; here only
  // its size, and any planes of another size go.
  const auto size = [&t](std::int32_t W, std::int32_t H) {
    if (!t.lean) {
      SizeResult(t, W, H);
      return;
    }
    t.outWidth = W;
    t.outHeight = H;
    ReleaseResult(t);
  };
  RunStep(OutputPath(x, step), [&] {
    if (step.part.kind != PartKind::Tile) {
      t.wrapOut = step.part.kind == PartKind::Wrapped ? step.part.wrap : ClampBoth();
      if (x.o.outWidth > 0) size(x.o.outWidth, x.o.outHeight);
      return;
    }
    std::int32_t W = x.o.outWidth, H = x.o.outHeight;
    if (W == 0) {
      W = t.width;
      H = t.height;
      const std::int32_t k = t.tileNumbers.empty() ? -1 : t.tileSlot[step.part.tile - kFirstTile];
      if (k >= 0) {
        W = t.tileExtents[static_cast<std::size_t>(k)].width;
        H = t.tileExtents[static_cast<std::size_t>(k)].height;
      }
    }
    size(W, H);
    t.outTile = step.part.tile;
  });
}

void Release(Execution& x, const PlanStep& step) {
  Texture& t = MapTexture(x, step.map);
  if (step.input) {
    ReleaseTexture(t);
    return;
  }
  // The encoder's buffer of one output's size is not kept for the next.
  t.pixels.resizeErase(0, 0);
  ReleaseResult(t);
}

// Puts in place the outputs of map `k` written so far (-1: all of them).
void Commit(Execution& x, int k) {
  std::vector<PendingFile*> files;
  std::vector<Written> kept;
  for (Written& w : x.written) {
    if (k < 0 || w.map == k) files.push_back(w.file.get());
  }
  if (files.empty()) return;
  std::size_t failed = 0;
  try {
    CommitAll(files, failed);
  } catch (const std::exception& e) {
    throw StepFailure{files[failed]->finalPath, ReasonOf(e.what())};
  }
  for (Written& w : x.written) {
    if (!w.file->committed) kept.push_back(std::move(w));
  }
  x.written = std::move(kept);
}

// Before the run's outputs are put in place: the step log's line for each
// output, and the --report file written beside its destination, to be put
// in place with them.
void EndReport(Execution& x) {
  if (x.data.figures == nullptr) return;
  // The six classic operands keep the classic step log, options or not.
  if (!x.o.classicOperands) {
    EndProgress(x.bar);
    for (const OutputFigures& f : x.data.figures->outputs) LogLine(ReportLine(f, *x.data.figures));
  }
  if (x.o.report.empty()) return;
  const std::vector<std::string> none;
  const std::string text = ReportJson(*x.data.figures, x.data.warnings != nullptr ? x.data.warnings->lines : none);
  auto pending = std::make_unique<PendingFile>();
  RunStep(x.o.report, [&] {
    WriteReplacement(x.o.report, *pending, [&](const PendingFile& p) {
      std::FILE* out = std::fopen(p.writePath.c_str(), "wb");
      if (out == nullptr) throw std::runtime_error(std::strerror(errno));
      const bool whole = std::fwrite(text.data(), 1, text.size(), out) == text.size();
      if ((std::fclose(out) != 0) || !whole) throw std::runtime_error("cannot write the report");
    });
  });
  x.written.push_back(Written{-3, std::move(pending)});
}

// Writes file `file` of the asset beside its destination, from the maps'
// outputs as written so far (not yet in place); the first file's step says
// on standard error which maps the asset leaves out.
void WriteAsset(Execution& x, int file) {
  const std::string path = AssetFiles(x.o).at(static_cast<std::size_t>(file));
  if (file == 0) {
    std::vector<std::string> leftOut;
    AssetSlots(x.o, leftOut);
    for (const std::string& line : leftOut) Warn(path, line);
  }
  std::vector<std::string> mapFiles(x.o.maps.size());
  for (const Written& w : x.written) {
    if (w.map >= 0 && w.file->finalPath == Map(x, w.map).out) mapFiles[static_cast<std::size_t>(w.map)] = w.file->tempPath;
  }
  auto pending = std::make_unique<PendingFile>();
  RunStep(path, [&] {
    AssetSource from = x.data.asset != nullptr ? *x.data.asset : AssetSource{};
    if (x.data.target) from.gltf = x.data.target->gltfSource.get();
    from.target = x.data.target;
    from.source = x.data.source;
    // The file that names the maps (the glTF file, the MTL file) takes the
    // source materials' factors.
    const bool namesMaps = static_cast<std::size_t>(file) + 1 == AssetFiles(x.o).size();
    if (namesMaps && x.searchStarted && x.data.source != nullptr && x.data.target != nullptr) {
      from.sourceMaterial = AssetSourceMaterials(x.o, *x.data.source, *x.data.target, x.data.materials, x.search);
    }
    WriteReplacement(path, *pending, [&](const PendingFile& p) { WriteAssetFile(x.o, file, p, mapFiles, from); });
  });
  x.written.push_back(Written{-2, std::move(pending)});
}

void RunStepOfPlan(Execution& x, std::size_t i) {
  const PlanStep& step = x.plan.steps[i];
  switch (step.act) {
    case Act::Log:
      EndProgress(x.bar);
      LogLine(step.text);
      break;
    case Act::Decode:
      if (step.logged) EndProgress(x.bar);
      Decode(x, i);
      break;
    case Act::Size: Size(x, step); break;
    case Act::Carry: Transfer(x, step); break;
    case Act::Finish:
    case Act::Pad: FinishOrPad(x, step); break;
    case Act::Encode:
    case Act::Coverage: Encode(x, i); break;
    case Act::Release: Release(x, step); break;
    case Act::Commit:
      if (step.map < 0) EndReport(x);
      Commit(x, step.map);
      break;
    case Act::Asset: WriteAsset(x, step.map); break;
  }
}

}  // namespace

void ReleaseTexture(Texture& texture) {
  texture.pixels.resizeErase(0, 0);
  ReleaseInput(texture);
  ReleaseResult(texture);
}

void RunPlan(const Options& options, const Plan& plan, RunData& data, const TargetTiles& tiles) {
  Execution x(options, plan, data, tiles);
  x.seeds = options.seeded ? SeedBatches(options.seed) : DrawBatchSeeds();
  x.limit = MaxDistanceOf(options, *data.source);
  x.ahead.resize(plan.steps.size());
  x.encoded.resize(plan.steps.size());
  x.normalIn.resize(options.maps.size());
  if (data.figures != nullptr) {
    x.distance.resize(options.maps.size());
    x.sums.resize(options.maps.size());
    x.hits.resize(options.maps.size());
    x.counts.resize(options.maps.size());
    x.counted.assign(options.maps.size(), false);
    x.manyValues.assign(options.maps.size(), false);
  }
  for (const PlanStep& step : plan.steps) x.transfers += step.act == Act::Carry ? 1 : 0;
  try {
    const bool checked = data.hooks != nullptr && data.hooks->check;
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
      if (checked) data.hooks->check();
      RunStepOfPlan(x, i);
    }
  } catch (...) {
    // Jobs still running finish before what they work on goes away.
    for (std::future<void>& job : x.ahead) {
      if (job.valid()) job.wait();
    }
    throw;
  }
}

}  // namespace texshift
