#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/execution.hpp"
#include "app/normal_maps.hpp"
#include "app/progress.hpp"
#include "app/step.hpp"
#include "sampling/correspondence.hpp"
#include "sampling/match_and_scatter.hpp"
#include "sampling/splat.hpp"
#include "sampling/tile_match.hpp"
#include "search/source_search.hpp"
#include "texel/texel_transfer.hpp"
#include "texel/tile_faces.hpp"
#include "texture/normal_planes.hpp"
#include "texture/padding.hpp"

namespace texshift {
namespace {

static_assert(kMaxMaps <= kMaxSplatTextures, "one transfer carries every map");

// Units of progress per transfer: each transfer of a plan counts the same.
constexpr std::int64_t kProgressUnit = 1 << 20;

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
// map) from `source`'s layout over `part` of `target` (the target mesh in
// its own UVs or a layout of them) with the run's method. `planes[i]`
// receives map i's distances when the run measures (else null).
void CarryByMethod(Execution& x, Texture* const* maps, const bool* tangent, int count, const MeshView& source,
                   const MeshView& target, const PlanStep& step, const FacesDone& show,
                   std::vector<float>* const* planes) {
  const TargetPart part = step.part;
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
      MakeWrappedMesh(target, partMesh, from, part.wrap);
    }
    TexelJob job{source, part.kind == PartKind::Whole ? target : MeshView(partMesh), maps, count};
    job.search = &x.search;
    job.progress = show;
    if (anyTangent) {
      job.tangent = tangent;
      job.frames = NormalFrames{&x.frames.source, &x.frames.target, from.empty() ? nullptr : from.data()};
    }
    job.releaseInputs = x.lastCarry;
    if (x.data.figures != nullptr) job.distances = planes;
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
  if (x.data.figures != nullptr) {
    job.measured = [&x, &step](const UVBatches& targetUV, const SampleDistances& d) {
      AddSampleDistances(x, step, targetUV, d);
    };
  }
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

}  // namespace

std::int32_t TargetLayoutOf(const Execution& x, int k) {
  return x.data.materials == nullptr || x.data.materials->maps.empty()
             ? -1
             : x.data.materials->maps[static_cast<std::size_t>(k)].targetLayout;
}

MeshView TargetViewOf(const Execution& x, int k) {
  const std::int32_t layout = TargetLayoutOf(x, k);
  return layout < 0 ? MeshView(*x.data.target) : x.data.materials->targetLayouts[static_cast<std::size_t>(layout)].view;
}

// Carries the step's maps, those of one source layout and one target layout
// at a time. The search reads only the positions and faces of its source
// view, which every layout shares; the methods read the source UVs through
// that view, so it is pointed at the layout of the maps carried, and back at
// the source's own afterwards.
void Transfer(Execution& x, const PlanStep& step) {
  RunStep(x.o.sourceMesh, [&] {
    if (!x.bar.shown) StartProgress(x.bar, x.o.progress);
    ShowShare(x, 0, 1);
    x.lastCarry = std::none_of(step.maps.begin(), step.maps.end(), [&](int k) { return CarriedAgain(x, step, k); });
    StartSearch(x);
    StartMeasuring(x, step);
    std::vector<std::pair<std::int32_t, std::int32_t>> layouts;  // source layout, target layout
    for (const int k : step.maps) {
      const std::pair<std::int32_t, std::int32_t> both{LayoutOf(x, k), TargetLayoutOf(x, k)};
      if (std::find(layouts.begin(), layouts.end(), both) == layouts.end()) layouts.push_back(both);
    }
    for (const auto& [layout, targetLayout] : layouts) {
      Texture* maps[kMaxMaps];
      bool tangent[kMaxMaps];
      std::vector<float>* planes[kMaxMaps];
      int count = 0, first = -1;
      for (const int k : step.maps) {
        if (LayoutOf(x, k) != layout || TargetLayoutOf(x, k) != targetLayout) continue;
        if (first < 0) first = k;
        tangent[count] = KindOf(x.o, k) == MapKind::TangentNormal;
        planes[count] = x.data.figures != nullptr ? &x.distance[static_cast<std::size_t>(k)] : nullptr;
        maps[count++] = &MapTexture(x, k);
      }
      const MeshView view = layout < 0 ? MeshView(*x.data.source)
                                       : x.data.materials->layouts[static_cast<std::size_t>(layout)].view;
      const MeshView target = TargetViewOf(x, first);
      x.search.source = view;
      CarryByMethod(x, maps, tangent, count, view, target, step,
                    [&](std::int32_t done, std::int32_t total) { ShowShare(x, done, total); }, planes);
    }
    EndMeasuring(x, step);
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
    if (step.act == Act::Pad && IsNormalKind(kind)) RenormalizeNormalPlanes(MapTexture(x, k));
  }
  if (step.act == Act::Pad) {
    for (const int k : step.maps) CountBeforePadding(x, k);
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

}  // namespace texshift
