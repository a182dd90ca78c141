#pragma once
// What the steps of a running plan share (executor.cpp), and the steps kept
// in files of their own: decoding a map's input (map_decoding.cpp) and
// carrying, finishing and padding maps (carry_steps.cpp).
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/executor.hpp"
#include "app/normal_maps.hpp"
#include "app/options.hpp"
#include "app/plan.hpp"
#include "app/progress.hpp"
#include "app/run_figures.hpp"
#include "common/huge_page_allocator.hpp"
#include "sampling/correspondence.hpp"
#include "search/source_search.hpp"
#include "texel/tile_faces.hpp"
#include "texture/normal_encoding.hpp"
#include "texture/replace_file.hpp"
#include "texture/texture.hpp"

namespace texshift {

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
  // The run's figures (when data.figures is set), per map: its output's
  // distance plane (a distance plane, run_figures.hpp) once it is carried,
  // the sampling method's per-texel sums of sample distances and counts
  // while it is carried (0 off the target's UVs, else 1 + the samples
  // summed), its texels counted before padding, and whether its input held
  // more than one value.
  std::vector<std::vector<float>> distance;
  std::vector<std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>>> sums;
  std::vector<std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>>> hits;
  std::vector<OutputFigures> counts;
  std::vector<bool> counted, manyValues;
  bool distanceMapWritten = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  Execution(const Options& options, const Plan& p, RunData& d, const TargetTiles& t)
      : o(options), plan(p), data(d), tiles(t) {}
  ~Execution() { EndProgress(bar); }
};

// Map k's texture and files; k must be an index of the options' maps.
inline Texture& MapTexture(Execution& x, int k) { return *x.data.textures[static_cast<std::size_t>(k)]; }
inline const MapFiles& Map(const Execution& x, int k) { return x.o.maps[static_cast<std::size_t>(k)]; }

// The target layout map k is painted in: -1 for the target's own UVs, else
// the index of a layout of an @NAME map whose target materials read their
// texture through a transform; and that layout's view (the target's own for -1).
std::int32_t TargetLayoutOf(const Execution& x, int k);
MeshView TargetViewOf(const Execution& x, int k);

// Reads map k's input into its texture: a file, every tile of a set, or the
// textures of an @NAME map's materials (tile 1001 + s the file of slot s).
// Tiles print their load lines as they are read when `logged`. A normal
// map's values then become unit vectors, its input encoding kept in
// x.normalIn[k]. Throws StepFailure naming the file that failed.
void DecodeMap(Execution& x, int k, bool logged, bool useTeam);

// Runs Carry step `step`: carries its maps over step.part of the target with
// the run's method, a source layout at a time, moving the progress bar, and
// frees the input planes of the maps no later step carries again. Throws
// StepFailure naming the source mesh, "transfer to <target>" leading the
// reason.
void Transfer(Execution& x, const PlanStep& step);

// Runs a Finish or Pad step over its maps (tangent-space maps finished apart
// from the others; normal maps renormalised before padding). Throws as
// Transfer does.
void FinishOrPad(Execution& x, const PlanStep& step);

// The run's figures (measure_steps.cpp); each does nothing when
// x.data.figures is null. StartMeasuring, before Carry step `step`: notes
// whether each of its maps' inputs holds more than one value and, for the
// sampling method, makes each map's distance plane (NaN off the target's
// UVs, infinity on them). AddSampleDistances adds one range of samples
// (their target UVs and distances, as MatchAndScatter hands them) to the
// planes of the step's maps; EndMeasuring then makes each texel the mean of
// its samples. CountBeforePadding counts map k's texels (once per output,
// before a Pad step). RecordOutput, at map step.map's Encode step, adds the
// output `file`'s figures to the run's, writes the distance map for the
// first map's first output when asked, and warns (run_warnings.hpp); under
// --strict a warning throws StepFailure.
void StartMeasuring(Execution& x, const PlanStep& step);
void AddSampleDistances(Execution& x, const PlanStep& step, const UVBatches& targetUV, const SampleDistances& d);
void EndMeasuring(Execution& x, const PlanStep& step);
void CountBeforePadding(Execution& x, int k);
void RecordOutput(Execution& x, const PlanStep& step, const std::string& file);

// Writes `plane` (width × height, a distance plane, run_figures.hpp) as the
// run's
// --distance-map beside its destination, adding it to x.written for the
// commit (distance_map.cpp). Throws StepFailure naming the file.
void WriteDistanceMap(Execution& x, const std::vector<float>& plane, std::int32_t width, std::int32_t height);

}  // namespace texshift
