#include "app/plan.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/asset.hpp"
#include "texture/map_file.hpp"
#include "texture/udim.hpp"

namespace texshift {
namespace {

PlanStep Line(std::string text) {
  PlanStep step;
  step.text = std::move(text);
  return step;
}

PlanStep OnMap(Act act, int map, TargetPart part = {}) {
  PlanStep step;
  step.act = act;
  step.map = map;
  step.part = part;
  return step;
}

PlanStep OnMaps(Act act, const std::vector<int>& maps, TargetPart part = {}) {
  PlanStep step;
  step.act = act;
  step.maps = maps;
  step.part = part;
  return step;
}

PlanStep Decode(int map, bool logged) {
  PlanStep step = OnMap(Act::Decode, map);
  step.logged = logged;
  return step;
}

PlanStep Release(int map, bool input) {
  PlanStep step = OnMap(Act::Release, map);
  step.input = input;
  return step;
}

// The lines the eight-argument form prints under its transfer, one per texture.
bool ClassicLabels(const Options& o) { return o.classicOperands; }

// A transfer of `maps` over `part` as the log shows it: `title`, the carry,
// the finishing of the sums (with the eight-argument form's labels around it,
// where the run has them), padding, "Done!".
void AddTransfer(const Options& o, const std::vector<int>& maps, TargetPart part,
                 const std::string& title, std::vector<PlanStep>& steps) {
  steps.push_back(Line(title));
  steps.push_back(OnMaps(Act::Carry, maps, part));
  if (ClassicLabels(o)) steps.push_back(Line("fill_in_texelsD"));
  if (o.method == Method::Sample) steps.push_back(OnMaps(Act::Finish, maps));
  if (ClassicLabels(o)) {
    steps.push_back(Line("fill_in_texelsS"));
    steps.push_back(Line("fill_in_texelsR"));
  }
  if (o.padding != 0) steps.push_back(OnMaps(Act::Pad, maps));
  steps.push_back(Line("Done!"));
}

// Writing map k's output for `part`, between its log lines; the
// eight-argument form puts each output in place within its step.
void AddWrite(const Options& o, bool eightArguments, int k, TargetPart part,
              std::vector<PlanStep>& steps) {
  const std::string path = OutputFile(o, k, part);
  steps.push_back(Line(WriteLabel(path) + path));
  steps.push_back(OnMap(Act::Encode, k, part));
  if (eightArguments) steps.push_back(OnMap(Act::Commit, k));
  steps.push_back(Line("Done!"));
}

void AddCoverage(const Options& o, TargetPart part, std::vector<PlanStep>& steps) {
  if (o.coverage.empty()) return;
  steps.push_back(Line("WriteCoverage " + OutputFile(o, -1, part)));
  steps.push_back(OnMap(Act::Coverage, 0, part));
  steps.push_back(Line("Done!"));
}

std::vector<int> Range(std::size_t first, std::size_t last) {
  std::vector<int> maps;
  for (std::size_t k = first; k < last; ++k) maps.push_back(static_cast<int>(k));
  return maps;
}

// All maps decoded as the log reaches them, carried together, then written.
void PlanTogether(const Options& o, bool eightArguments, Plan& plan) {
  std::vector<PlanStep>& steps = plan.steps;
  const std::vector<int> all = Range(0, o.maps.size());
  for (const int k : all) steps.push_back(Decode(k, true));
  if (o.outWidth > 0) {
    for (const int k : all) steps.push_back(OnMap(Act::Size, k));
  }
  AddTransfer(o, all, {}, "Texshift", steps);
  for (const int k : all) AddWrite(o, eightArguments, k, {}, steps);
  AddCoverage(o, {}, steps);
  for (const int k : all) steps.push_back(Release(k, true));
}

// Maps carried group by group. The log is the one of a run that carries
// them together: each load line stands for the header the plan was made
// from, each write line for an encoding done as its group ended.
void PlanInGroups(const Options& o, bool eightArguments, Plan& plan) {
  std::vector<PlanStep>& steps = plan.steps;
  for (const MapFiles& m : o.maps) {
    steps.push_back(Line(LoadLabel(m.in) + m.in));
    steps.push_back(Line("Done!"));
  }
  steps.push_back(Line("Texshift"));
  std::size_t first = 0;
  for (const std::size_t last : plan.groupEnds) {
    const std::vector<int> group = Range(first, last);
    for (const int k : group) steps.push_back(Decode(k, false));
    if (o.outWidth > 0) {
      for (const int k : group) steps.push_back(OnMap(Act::Size, k));
    }
    steps.push_back(OnMaps(Act::Carry, group));
    if (o.method == Method::Sample) steps.push_back(OnMaps(Act::Finish, group));
    if (o.padding != 0) steps.push_back(OnMaps(Act::Pad, group));
    if (first == 0 && !o.coverage.empty()) steps.push_back(OnMap(Act::Coverage, 0));
    for (const int k : group) steps.push_back(OnMap(Act::Encode, k));
    for (const int k : group) steps.push_back(Release(k, true));
    first = last;
  }
  if (ClassicLabels(o)) {
    for (const char* label : {"fill_in_texelsD", "fill_in_texelsS", "fill_in_texelsR"}) steps.push_back(Line(label));
  }
  steps.push_back(Line("Done!"));
  for (std::size_t k = 0; k < o.maps.size(); ++k) {
    steps.push_back(Line(WriteLabel(o.maps[k].out) + o.maps[k].out));
    if (eightArguments) steps.push_back(OnMap(Act::Commit, static_cast<int>(k)));
    steps.push_back(Line("Done!"));
  }
  if (!o.coverage.empty()) {
    steps.push_back(Line("WriteCoverage " + o.coverage));
    steps.push_back(Line("Done!"));
  }
}

// Tile sets and repetition: the maps written as single files are carried
// first, in one transfer; then each output tile of the maps written as tile
// sets, from the target faces of that tile only.
void PlanTiles(const Options& o, const PlanInputs& in, Plan& plan) {
  std::vector<PlanStep>& steps = plan.steps;
  std::vector<int> whole, tiled;
  for (std::size_t k = 0; k < o.maps.size(); ++k) {
    steps.push_back(Decode(static_cast<int>(k), true));
    (IsTilePattern(o.maps[k].out) ? tiled : whole).push_back(static_cast<int>(k));
  }
  if (!whole.empty()) {
    const bool wrapped = o.wrap || Repeats(in.targetWrap);
    const TargetPart part{wrapped ? PartKind::Wrapped : PartKind::Whole, 0, o.wrap ? RepeatBoth() : in.targetWrap};
    for (const int k : whole) {
      if (o.outWidth > 0 || wrapped) steps.push_back(OnMap(Act::Size, k, part));
    }
    AddTransfer(o, whole, part, "Texshift", steps);
    for (const int k : whole) {
      AddWrite(o, false, k, part, steps);
      if (k == 0) AddCoverage(o, part, steps);
      steps.push_back(Release(k, false));
    }
  }
  if (tiled.empty()) return;
  for (const std::int32_t tile : in.targetTiles) {
    const TargetPart part{PartKind::Tile, tile};
    for (const int k : tiled) steps.push_back(OnMap(Act::Size, k, part));
    AddTransfer(o, tiled, part, "Texshift tile " + std::to_string(tile), steps);
    for (const int k : tiled) {
      AddWrite(o, false, k, part, steps);
      if (k == 0) AddCoverage(o, part, steps);
    }
  }
}

// Cuts the maps into groups that fit PlanRoom(in), or refuses the run: a tile
// run, which keeps all its maps at once, when they do not fit together; any
// other when a map does not fit even alone. Inputs that could not be
// inspected leave the maps together, unchecked.
void Admit(const Options& o, const PlanInputs& in, Plan& plan) {
  const std::size_t n = o.maps.size();
  const std::uint64_t room = PlanRoom(in);
  plan.room = room;
  std::vector<TextureNeed> needs;
  for (const InputHeader& header : in.headers) {
    if (!header.known) {
      plan.groupEnds = {n};
      return;
    }
    needs.push_back(header.need);
  }
  if (UsesTiles(o, in)) {
    plan.groupEnds = {n};
    plan.groupPeaks = {GroupPeak(needs, 0, n, in.shape)};
    for (std::size_t k = 0; k < n; ++k) {
      if (GroupPeak(needs, 0, k + 1, in.shape) > room) {
        plan.refused = true;
        plan.refusedMap = k;
        plan.need = plan.groupPeaks[0];
        return;
      }
    }
    return;
  }
  const MemoryPlan groups = PlanMemory(needs, in.shape, room);
  if (groups.groupEnds.empty()) {
    plan.refused = true;
    plan.refusedMap = groups.refused;
    plan.need = groups.need;
    return;
  }
  plan.groupEnds = groups.groupEnds;
  std::size_t first = 0;
  for (const std::size_t last : plan.groupEnds) {
    plan.groupPeaks.push_back(GroupPeak(needs, first, last, in.shape));
    first = last;
  }
}

}  // namespace

std::uint64_t PlanRoom(const PlanInputs& in) {
  if (in.addressRoom == UINT64_MAX) return in.room;
  const std::uint64_t address = in.addressRoom > in.shape.threadBytes ? in.addressRoom - in.shape.threadBytes : 0;
  return std::min(in.room, address);
}

std::string OutputFile(const Options& o, int map, TargetPart part) {
  const std::string& out = map < 0 ? o.coverage : o.maps[static_cast<std::size_t>(map)].out;
  return part.kind == PartKind::Tile ? TilePath(out, part.tile) : out;
}

bool UsesTiles(const Options& o, const PlanInputs& in) {
  if (o.wrap || Repeats(in.targetWrap)) return true;
  for (const MapFiles& m : o.maps) {
    // An @NAME map is read as the tile set of its materials' textures.
    if (IsTilePattern(m.in) || IsTilePattern(m.out) || IsMaterialInput(o, m.in)) return true;
  }
  return false;
}

Plan MakePlan(const Options& o, const PlanInputs& in) {
  Plan plan;
  plan.ahead = in.shape.ahead;
  Admit(o, in, plan);
  if (plan.refused) return plan;
  if (UsesTiles(o, in)) {
    PlanTiles(o, in, plan);
  } else if (plan.groupEnds.size() > 1) {
    PlanInGroups(o, in.eightArguments, plan);
  } else {
    PlanTogether(o, in.eightArguments, plan);
  }
  if (!in.eightArguments) {
    // The asset names the maps, so it is written once they all are.
    const std::vector<std::string> assetFiles = AssetFiles(o);
    for (std::size_t i = 0; i < assetFiles.size(); ++i) {
      const std::string& file = assetFiles[i];
      const std::size_t dot = file.rfind('.');
      std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const char* label = ext == "obj" ? "WriteObj " : ext == "mtl" ? "WriteMtl " : "WriteGltf ";
      plan.steps.push_back(Line(label + file));
      plan.steps.push_back(OnMap(Act::Asset, static_cast<int>(i)));
      plan.steps.push_back(Line("Done!"));
    }
    plan.steps.push_back(OnMap(Act::Commit, -1));
  }
  return plan;
}

Options ClassicOptions(char** argv) {
  Options o;
  o.sourceMesh = argv[1];
  o.targetMesh = argv[2];
  for (int k = 0; k < 3; ++k) o.maps.push_back(MapFiles{argv[3 + k], argv[6 + k]});
  o.classicOperands = true;
  return o;
}

}  // namespace texshift
