#include "app/executor.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "app/asset.hpp"
#include "app/commit.hpp"
#include "app/normal_maps.hpp"
#include "app/progress.hpp"
#include "app/step.hpp"
#include "common/log.hpp"
#include "texture/map_file.hpp"
#include "texture/normal_scale.hpp"
#include "texture/normal_planes.hpp"
#include "texture/padding.hpp"
#include "texture/replace_file.hpp"
#include "texture/tile_set.hpp"
#include "texture/udim.hpp"
#include "sampling/correspondence.hpp"
#include "sampling/match_and_scatter.hpp"
#include "sampling/splat.hpp"
#include "sampling/tile_match.hpp"
#include "search/source_search.hpp"
#include "texel/texel_transfer.hpp"
#include "texel/tile_faces.hpp"

namespace texshift {
namespace {

static_assert(kMaxMaps <= kMaxSplatTextures, "one transfer carries every map");

// Units of progress per transfer: each transfer of a plan counts the same.
constexpr std::int64_t kProgressUnit = 1 << 20;

// An output written beside its destination, waiting for its commit.
struct Written {
  int map = -1;
  std::unique_ptr<PendingFile> file;
};

// Everything a plan's steps share while it runs.
struct Execution {
  const Options& o;
  const Plan& plan;
  RunData& data;
  const TargetTiles& tiles;
  BatchSeeds seeds{};
  double limit = 0.0;
  std::vector<std::future<void>> ahead;     // per step: its job, when started early
  std::vector<std::unique_ptr<PendingFile>> encoded;  // per step: what an Encode or Coverage wrote
  std::vector<Written> written;             // outputs not yet committed, in order
  ProgressBar bar;
  std::int64_t transfers = 0, transfersDone = 0;
  // The search over the source, started once for every transfer of the run,
  // and the sampling method's engines for the transfers of tiles.
  SourceSearch search;
  bool searchStarted = false;
  // Whether the Carry step running is the last to carry each of its maps.
  bool lastCarry = false;
  CorrespondenceRun sampling;
  // Normal maps: each map's input encoding (set as it is decoded), and the
  // corner frames of both meshes, made once when a tangent-space map is
  // first carried.
  std::vector<NormalEncoding> normalIn;
  RunFrames frames;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  Execution(const Options& options, const Plan& p, RunData& d, const TargetTiles& t)
      : o(options), plan(p), data(d), tiles(t) {}
  ~Execution() { EndProgress(bar); }
};

Texture& MapTexture(Execution& x, int k) { return *x.data.textures[static_cast<std::size_t>(k)]; }
const MapFiles& Map(const Execution& x, int k) { return x.o.maps[static_cast<std::size_t>(k)]; }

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

// The tiles of an @NAME map: its materials' textures, tile 1001 + s the
// file of slot s.
void DecodeMaterialMap(Execution& x, int k, bool logged) {
  Texture& t = MapTexture(x, k);
  const MaterialInput& in = x.data.materials->maps[static_cast<std::size_t>(k)];
  std::vector<std::int32_t> numbers;
  std::vector<TileSize> sizes;
  for (std::size_t s = 0; s < in.files.size(); ++s) {
    numbers.push_back(kFirstTile + static_cast<std::int32_t>(s));
    RunStep(in.files[s], [&] { sizes.push_back(InspectTile(in.files[s], kFirstTile)); });
  }
  for (std::size_t s = 0; s < in.files.size(); ++s) {
    const std::string& path = in.files[s];
    if (logged) LogLine(LoadLabel(path), path);
    RunStep(path, [&] { ReadTile(t, s, numbers, sizes, path); }, "material '" + in.materialNames[s] + "'");
    if (logged) LogLine("Done!");
  }
}

// Reads map k's input, a file or every tile of a set; tiles print their
// load lines as they are read when `logged`.
void ReadMapInput(Execution& x, int k, bool logged, bool useTeam) {
  Texture& t = MapTexture(x, k);
  const std::string& in = Map(x, k).in;
  t.format = MapFormatOf(x.o, k);
  if (IsMaterialInput(x.o, in)) {
    DecodeMaterialMap(x, k, logged);
    return;
  }
  if (!IsTilePattern(in)) {
    // Read only through the methods, which make the result planes. Normal
    // maps are decoded to vectors in their float planes first, so they are
    // read whole.
    t.lean = KindOf(x.o, k) == MapKind::Color;
    RunStep(in, [&] { ReadMap(t, in.c_str(), useTeam); });
    // Repetition over UV space is a property of the file's texels.
    t.wrapInput = x.o.wrap;
    return;
  }
  std::vector<std::int32_t> numbers;
  std::vector<TileSize> sizes;
  RunStep(in, [&] { numbers = FindTiles(in); });
  for (const std::int32_t number : numbers) {
    RunStep(TilePath(in, number), [&] { sizes.push_back(InspectTile(in, number)); });
  }
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const std::string path = TilePath(in, numbers[i]);
    if (logged) LogLine(LoadLabel(path), path);
    RunStep(path, [&] { ReadTile(t, i, numbers, sizes, path); });
    if (logged) LogLine("Done!");
  }
}

// Reads map k's input (ReadMapInput); a normal map's values then become
// unit vectors.
void DecodeMap(Execution& x, int k, bool logged, bool useTeam) {
  ReadMapInput(x, k, logged, useTeam);
  if (KindOf(x.o, k) == MapKind::Color) return;
  RunStep(Map(x, k).in, [&] {
    x.normalIn[static_cast<std::size_t>(k)] = DecodeNormalInput(MapTexture(x, k), x.o.normalY, useTeam);
    // A glTF normal texture's scale belongs to its vectors: applied once
    // read, so the output (whose scale an asset gives as 1) holds them.
    if (KindOf(x.o, k) == MapKind::TangentNormal && IsMaterialInput(x.o, Map(x, k).in) && x.data.materials != nullptr) {
      ScaleNormalTiles(MapTexture(x, k), x.data.materials->maps[static_cast<std::size_t>(k)].normalScales);
    }
  });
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
      } else if (KindOf(x.o, step.map) != MapKind::Color) {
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
      t.wrapOutput = step.part.kind == PartKind::Wrapped;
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

// The transfer's progress: this transfer's share of its faces, on top of the
// transfers done before it.
void ShowShare(Execution& x, std::int64_t done, std::int64_t total) {
  const std::int64_t share = total > 0 ? done * kProgressUnit / total : kProgressUnit;
  ShowProgress(x.bar, x.transfersDone * kProgressUnit + share, x.transfers * kProgressUnit);
  if (x.data.hooks != nullptr && x.data.hooks->progress && x.transfers > 0) {
    x.data.hooks->progress(static_cast<double>(x.transfersDone * kProgressUnit + share) /
                           static_cast<double>(x.transfers * kProgressUnit));
  }
}

void StartSearch(Execution& x) {
  if (x.searchStarted) return;
  StartSourceSearch(*x.data.source, x.limit, x.search);
  x.searchStarted = true;
}

// Carries `maps` (count of them; tangent[i] set for a tangent-space normal
// map) from `source`'s layout over `part` of the target with the run's method.
void CarryByMethod(Execution& x, Texture* const* maps, const bool* tangent, int count, const MeshView& source,
                   TargetPart part, const FacesDone& show) {
  const Mesh& target = *x.data.target;
  const bool anyTangent = std::find(tangent, tangent + count, true) != tangent + count;
  if (anyTangent) MakeRunFrames(*x.data.source, x.o.sourceMesh, *x.data.target, x.o.targetMesh, x.frames);
  if (x.o.method == Method::Texel) {
    // A tile paints from a target of that tile's faces; repetition from one
    // where every face is copied into the unit square as often as it reaches
    // into it.
    Mesh partMesh;
    std::vector<std::int32_t> from;
    if (part.kind == PartKind::Tile) {
      MakeTileMesh(target, x.tiles, part.tile, partMesh);
    } else if (part.kind == PartKind::Wrapped) {
      MakeWrappedMesh(target, partMesh, from);
    }
    TexelJob job{source, part.kind == PartKind::Whole ? MeshView(target) : MeshView(partMesh), maps, count};
    job.search = &x.search;
    job.progress = show;
    if (anyTangent) {
      job.tangent = tangent;
      job.frames = NormalFrames{&x.frames.source, &x.frames.target, from.empty() ? nullptr : from.data()};
    }
    job.releaseInputs = x.lastCarry;
    TransferByTexels(job);
    return;
  }
  // Tangent-space maps are splatted apart from the others, by the same samples.
  Texture* colours[kMaxMaps];
  Texture* normals[kMaxMaps];
  int colourCount = 0, normalCount = 0;
  for (int i = 0; i < count; ++i) {
    if (tangent[i]) {
      normals[normalCount++] = maps[i];
    } else {
      colours[colourCount++] = maps[i];
    }
  }
  ScatterJob job{source, target, x.seeds, colours, colourCount, x.data.targetBatches, x.data.sourceBatches};
  job.search = &x.search;
  job.progress = show;
  job.normals = normals;
  job.normalCount = normalCount;
  job.frames = SplatFrames{&x.frames.source, &x.frames.target};
  if (part.kind == PartKind::Tile) {
    StartCorrespondences(x.search, x.seeds, x.sampling);
    MatchAndScatterTile(job, x.sampling, x.tiles.faceTile, part.tile);
  } else {
    MatchAndScatter(job);
  }
}

// The maps of a Carry, Finish or Pad step.
int MapsOf(Execution& x, const PlanStep& step, Texture** maps) {
  int count = 0;
  for (const int k : step.maps) maps[count++] = &MapTexture(x, k);
  return count;
}

// The source layout map k reads through: -1 for the source's own UVs, else
// the index of an @NAME map's layout.
std::int32_t LayoutOf(const Execution& x, int k) {
  return x.data.materials == nullptr || x.data.materials->maps.empty()
             ? -1
             : x.data.materials->maps[static_cast<std::size_t>(k)].layout;
}

// Whether a step after Carry step `step` carries map k again.
bool CarriedAgain(const Execution& x, const PlanStep& step, int k) {
  const std::vector<PlanStep>& steps = x.plan.steps;
  for (std::size_t j = static_cast<std::size_t>(&step - steps.data()) + 1; j < steps.size(); ++j) {
    if (steps[j].act == Act::Carry && std::find(steps[j].maps.begin(), steps[j].maps.end(), k) != steps[j].maps.end()) {
      return true;
    }
  }
  return false;
}

// Frees the input planes of the maps of Carry step `step` that no later
// step carries again: nothing after the last carry of a map reads them.
void ReleaseCarriedInputs(Execution& x, const PlanStep& step) {
  for (const int k : step.maps) {
    if (!CarriedAgain(x, step, k)) ReleaseInput(MapTexture(x, k));
  }
}

// Carries the step's maps, those of one source layout at a time. The search
// reads only the positions and faces of its source view, which every layout
// shares; the methods read the source UVs through that view, so it is
// pointed at the layout of the maps carried, and back at the source's own
// afterwards.
void Transfer(Execution& x, const PlanStep& step) {
  RunStep(x.o.sourceMesh, [&] {
    if (!x.bar.shown) StartProgress(x.bar, x.o.progress);
    ShowShare(x, 0, 1);
    x.lastCarry = std::none_of(step.maps.begin(), step.maps.end(), [&](int k) { return CarriedAgain(x, step, k); });
    StartSearch(x);
    std::vector<std::int32_t> layouts;
    for (const int k : step.maps) {
      if (std::find(layouts.begin(), layouts.end(), LayoutOf(x, k)) == layouts.end()) layouts.push_back(LayoutOf(x, k));
    }
    for (const std::int32_t layout : layouts) {
      Texture* maps[kMaxMaps];
      bool tangent[kMaxMaps];
      int count = 0;
      for (const int k : step.maps) {
        if (LayoutOf(x, k) != layout) continue;
        tangent[count] = KindOf(x.o, k) == MapKind::TangentNormal;
        maps[count++] = &MapTexture(x, k);
      }
      const MeshView view = layout < 0 ? MeshView(*x.data.source)
                                       : x.data.materials->layouts[static_cast<std::size_t>(layout)].view;
      x.search.source = view;
      CarryByMethod(x, maps, tangent, count, view, step.part,
                    [&](std::int32_t done, std::int32_t total) { ShowShare(x, done, total); });
    }
    x.search.source = MeshView(*x.data.source);
    ++x.transfersDone;
  }, "transfer to " + x.o.targetMesh);
  ReleaseCarriedInputs(x, step);
}

void FinishOrPad(Execution& x, const PlanStep& step) {
  Texture* maps[kMaxMaps];
  const int count = MapsOf(x, step, maps);
  // Tangent-space maps were splatted apart, so they are finished apart;
  // normal maps are padded as unit vectors.
  Texture* colours[kMaxMaps];
  Texture* tangents[kMaxMaps];
  int colourCount = 0, tangentCount = 0;
  for (const int k : step.maps) {
    const MapKind kind = KindOf(x.o, k);
    if (kind == MapKind::TangentNormal) {
      tangents[tangentCount++] = &MapTexture(x, k);
    } else {
      colours[colourCount++] = &MapTexture(x, k);
    }
    if (step.act == Act::Pad && kind != MapKind::Color) RenormalizeNormalPlanes(MapTexture(x, k));
  }
  RunStep(x.o.sourceMesh, [&] {
    if (step.act == Act::Finish) {
      FinishTexels(colours, colourCount);
      FinishTexels(tangents, tangentCount);
    } else {
      PadTextures(maps, count, x.o.padding);
    }
  }, "transfer to " + x.o.targetMesh);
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

// Writes file `file` of the asset beside its destination, from the maps'
// outputs as written so far (not yet in place); the first file's step says
// on standard error which maps the asset leaves out.
void WriteAsset(Execution& x, int file) {
  const std::string path = AssetFiles(x.o).at(static_cast<std::size_t>(file));
  if (file == 0) {
    std::vector<std::string> leftOut;
    AssetSlots(x.o, leftOut);
    if (!leftOut.empty()) std::fflush(stdout);
    for (const std::string& line : leftOut) {
      std::fprintf(stderr, "texshift: warning: %s: %s\n", OneLine(path).c_str(), OneLine(line).c_str());
    }
    std::fflush(stderr);
  }
  std::vector<std::string> mapFiles(x.o.maps.size());
  for (const Written& w : x.written) {
    if (w.map >= 0 && w.file->finalPath == Map(x, w.map).out) mapFiles[static_cast<std::size_t>(w.map)] = w.file->tempPath;
  }
  auto pending = std::make_unique<PendingFile>();
  RunStep(path, [&] {
    WriteReplacement(path, *pending, [&](const PendingFile& p) { WriteAssetFile(x.o, file, p, mapFiles); });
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
    case Act::Commit: Commit(x, step.map); break;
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
  for (const PlanStep& step : plan.steps) x.transfers += step.act == Act::Carry ? 1 : 0;
  try {
    for (std::size_t i = 0; i < plan.steps.size(); ++i) RunStepOfPlan(x, i);
  } catch (...) {
    // Jobs still running finish before what they work on goes away.
    for (std::future<void>& job : x.ahead) {
      if (job.valid()) job.wait();
    }
    throw;
  }
}

}  // namespace texshift
