// The figures of a running plan's outputs (run_figures.hpp): each map's
// distance plane filled while it is carried, its texels counted before
// padding, and its output's figures recorded, and warned on, as it is
// written.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "app/execution.hpp"
#include "app/run_warnings.hpp"
#include "texel/texel_coverage.hpp"
#include "texel/tile_faces.hpp"
#include "texture/udim.hpp"

namespace texshift {
namespace {

constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();

// Value i of input plane `p`, floats or halves.
inline float InputValue(const Texture::InputPlane& p, std::size_t i) {
  return p.floats != nullptr ? p.floats[i] : static_cast<float>(p.halves[i]);
}

// Whether texture `t`'s input holds more than one value at the scale of its
// result: each image (the plain input, or each tile of a set) shrunk by
// whole factors (kx × ky texel blocks, from its size over the result's) is
// compared block mean against the first block's, so detail finer than a
// result texel (a one-texel checker halved) counts as the one value it
// averages to. Stops at the first block that differs.
bool ManyInputValues(Texture& t) {
  std::vector<Texture::TileExtent> images = t.tileExtents;
  if (images.empty()) images.push_back(Texture::TileExtent{t.width, t.height, 0});
  bool haveFirst = false;
  double first = 0.0;
  for (int c = 0; c < t.channels; ++c) {
    const Texture::InputPlane p = t.InputPlanes(c);
    if (p.floats == nullptr && p.halves == nullptr) continue;
    haveFirst = false;
    for (const Texture::TileExtent& e : images) {
      const std::size_t W = static_cast<std::size_t>(e.width), H = static_cast<std::size_t>(e.height);
      const std::size_t kx = t.outWidth > 0 ? std::max<std::size_t>(1, W / static_cast<std::size_t>(t.outWidth)) : 1;
      const std::size_t ky = t.outHeight > 0 ? std::max<std::size_t>(1, H / static_cast<std::size_t>(t.outHeight)) : 1;
      const std::size_t start = static_cast<std::size_t>(e.start);
      for (std::size_t y = 0; y < H / ky; ++y) {
        for (std::size_t x = 0; x < W / kx; ++x) {
          double sum = 0.0;
          for (std::size_t j = 0; j < ky; ++j) {
            const std::size_t row = start + (y * ky + j) * W + x * kx;
            for (std::size_t i = 0; i < kx; ++i) sum += static_cast<double>(InputValue(p, row + i));
          }
          const double v = sum / static_cast<double>(kx * ky);
          if (!haveFirst) {
            first = v;
            haveFirst = true;
            continue;
          }
          // Block means of equal texels may differ in their last bits.
          const double tolerance = kx * ky > 1 ? 1e-6 * std::max(1.0, std::fabs(first)) : 0.0;
          if (!(std::fabs(v - first) <= tolerance)) return true;
        }
      }
    }
  }
  return false;
}

// Whether every texel of `t`'s result with a value (weight > 0.001) holds
// the same value in every channel.
bool FlatResult(Texture& t) {
  const std::size_t texels = t.weight.size();
  std::size_t first = texels;
  for (std::size_t i = 0; i < texels && first == texels; ++i) {
    if (static_cast<double>(t.weight[i]) > 0.001) first = i;
  }
  if (first == texels) return false;
  for (int c = 0; c < t.channels; ++c) {
    const Texture::Plane& p = t.AccPlane(c);
    if (p.size() != texels) return false;
    for (std::size_t i = first + 1; i < texels; ++i) {
      if (static_cast<double>(t.weight[i]) > 0.001 && !(p[i] == p[first])) return false;
    }
  }
  return true;
}

// The texel of a W × H output that target UV (u, v) falls in for `part`,
// or -1 when it falls in none.
std::int64_t TexelAt(double u, double v, const TargetPart& part, std::int32_t W, std::int32_t H) {
  if (part.kind == PartKind::Wrapped) {
    u -= std::floor(u);
    v -= std::floor(v);
  } else if (part.kind == PartKind::Tile) {
    u -= static_cast<double>((part.tile - kFirstTile) % 10);
    v -= static_cast<double>((part.tile - kFirstTile) / 10);
  }
  if (!(u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0)) return -1;
  const std::int64_t x = std::min<std::int64_t>(static_cast<std::int64_t>(u * W), W - 1);
  const std::int64_t y = std::min<std::int64_t>(static_cast<std::int64_t>((1.0 - v) * H), H - 1);
  return x + y * W;
}

// `counts` sized for `texels` texels, every one 0.
template <typename T>
void ZeroCounts(std::vector<T, HugePageAllocator<T>>& counts, std::size_t texels) {
  std::vector<T, HugePageAllocator<T>>().swap(counts);
  counts.resize(texels);  // a fresh block of the kernel's is zeros already
  if (texels * sizeof(T) < HugePageAllocator<T>::kDirectBytes) std::fill(counts.begin(), counts.end(), T{0});
}

// Sets to 1 in `hits` (W × H counts, zeros) every texel of a W × H output
// that the target's UVs cover for `part`: each texel a usable face's UV
// triangle touches, the texels BuildTexelCoverage gives an owner, marked
// on the team without its owners and per-face lists (the figures need
// which texels are covered, not by which face).
void MarkCovered(Execution& x, const TargetPart& part, const MeshView& target, std::int32_t W, std::int32_t H,
                 std::uint32_t* hits) {
  Mesh partMesh;
  std::vector<std::int32_t> from;
  if (part.kind == PartKind::Tile) {
    MakeTileMesh(target, x.tiles, part.tile, partMesh);
  } else if (part.kind == PartKind::Wrapped) {
    MakeWrappedMesh(target, partMesh, from, part.wrap);
  }
  const MeshView mesh = part.kind == PartKind::Whole ? target : MeshView(partMesh);
#pragma omp parallel for schedule(dynamic, 1024)
  for (std::int32_t f = 0; f < mesh.nF; ++f) {
    const PixelTriangle t = MakePixelTriangle(mesh, f, W, H);
    if (!IsUsable(t)) continue;
    ForEachTexelTouched(t, W, H, [&](std::int32_t tx, std::int32_t ty, bool) {
      __atomic_store_n(hits + static_cast<std::int64_t>(ty) * W + tx, 1u, __ATOMIC_RELAXED);
    });
  }
}

// The map of `step` before k with k's output size, whose plane k's is a
// copy of (the same samples land in the same texels); -1 when none is.
int SameSizeBefore(Execution& x, const PlanStep& step, int k) {
  const Texture& t = MapTexture(x, k);
  for (const int j : step.maps) {
    if (j == k) break;
    const Texture& u = MapTexture(x, j);
    if (u.outWidth == t.outWidth && u.outHeight == t.outHeight && TargetViewOf(x, j).flatTC == TargetViewOf(x, k).flatTC) {
      return j;
    }
  }
  return -1;
}

}  // namespace

void StartMeasuring(Execution& x, const PlanStep& step) {
  if (x.data.figures == nullptr) return;
  for (const int k : step.maps) {
    Texture& t = MapTexture(x, k);
    const std::size_t m = static_cast<std::size_t>(k);
    x.manyValues[m] = KindOf(x.o, k) == MapKind::Color && ManyInputValues(t);
    x.counted[m] = false;
    x.counts[m].samples = x.counts[m].samplesReached = 0;
    if (x.o.method == Method::Texel) continue;  // the method fills the plane
    const int same = SameSizeBefore(x, step, k);
    if (same >= 0) continue;  // a copy of that map's, once it is filled
    const std::size_t texels = static_cast<std::size_t>(t.outWidth) * static_cast<std::size_t>(t.outHeight);
    ZeroCounts(x.sums[m], texels);
    ZeroCounts(x.hits[m], texels);
    MarkCovered(x, step.part, TargetViewOf(x, k), t.outWidth, t.outHeight, x.hits[m].data());
  }
}

void AddSampleDistances(Execution& x, const PlanStep& step, const UVBatches& targetUV, const SampleDistances& d) {
  // Summed in fixed point, so that the threads' additions, in any order,
  // give the same sums; a sample is counted at most kMostDiagonals
  // diagonals away, which keeps a texel's sum of 2^20 samples in range.
  const double unit = std::max(x.data.figures->source.diagonal, 1e-300) * 0x1p-28;
  constexpr double kMostDiagonals = 65536.0;
  for (const int k : step.maps) {
    if (SameSizeBefore(x, step, k) >= 0) continue;
    const Texture& t = MapTexture(x, k);
    std::uint64_t* sums = x.sums[static_cast<std::size_t>(k)].data();
    std::uint32_t* hits = x.hits[static_cast<std::size_t>(k)].data();
    // By faces: a thread's samples land mostly in texels of its own faces.
    const std::int64_t faces = static_cast<std::int64_t>(d[0].size());
    std::int64_t samples = 0, reached = 0;
#pragma omp parallel reduction(+ : samples, reached)
    {
      // A team of one adds without the atomic instructions' cost.
      const bool alone = omp_get_num_threads() == 1;
      // A block of faces at a time, each batch's list read in order (one
      // stream, not 128 at once); the block's texels stay in cache from
      // batch to batch.
      constexpr std::int64_t kBlock = 256;
#pragma omp for schedule(static)
      for (std::int64_t first = 0; first < faces; first += kBlock) {
        const std::int64_t last = std::min(faces, first + kBlock);
        for (int b = 0; b < kBatchCount; ++b) {
          for (std::int64_t i = first; i < last; ++i) {
            const float di = d[static_cast<std::size_t>(b)][static_cast<std::size_t>(i)];
            if (std::isnan(di)) continue;  // a face of another tile
            ++samples;
            if (std::isinf(di)) continue;
            ++reached;
            const UVSample& uv = targetUV[b][static_cast<std::size_t>(i)];
            const std::int64_t at = TexelAt(uv.u, uv.v, step.part, t.outWidth, t.outHeight);
            if (at < 0) continue;
            const auto add =
                static_cast<std::uint64_t>(std::min(static_cast<double>(di) / unit, kMostDiagonals * 0x1p28) + 0.5);
            if (alone) {
              if (hits[at] == 0) continue;
              sums[at] += add;
              ++hits[at];
              continue;
            }
            std::uint32_t seen = 0;  // 0: off the target's UVs, which no thread changes
#pragma omp atomic read
            seen = hits[at];
            if (seen == 0) continue;
#pragma omp atomic update
            sums[at] += add;
#pragma omp atomic update
            ++hits[at];
          }
        }
      }
    }
    OutputFigures& counts = x.counts[static_cast<std::size_t>(k)];
    counts.samples += samples;
    counts.samplesReached += reached;
  }
}

void EndMeasuring(Execution& x, const PlanStep& step) {
  if (x.data.figures == nullptr || x.o.method == Method::Texel) return;
  const double unit = std::max(x.data.figures->source.diagonal, 1e-300) * 0x1p-28;
  for (const int k : step.maps) {
    std::vector<float>& plane = x.distance[static_cast<std::size_t>(k)];
    auto& sums = x.sums[static_cast<std::size_t>(k)];
    auto& hits = x.hits[static_cast<std::size_t>(k)];
    const int same = SameSizeBefore(x, step, k);
    if (same >= 0) {
      plane = x.distance[static_cast<std::size_t>(same)];
      x.counts[static_cast<std::size_t>(k)].samples = x.counts[static_cast<std::size_t>(same)].samples;
      x.counts[static_cast<std::size_t>(k)].samplesReached = x.counts[static_cast<std::size_t>(same)].samplesReached;
      continue;
    }
    // Each texel's distance: the mean over the samples that fell in it; NaN
    // off the target's UVs, infinity where no sample fell.
    const std::int64_t n = static_cast<std::int64_t>(hits.size());
    plane.resize(hits.size());
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) {
      const std::uint32_t h = hits[i];
      plane[i] = h == 0 ? kNaNF : h == 1 ? kInfF : static_cast<float>(static_cast<double>(sums[i]) * unit / (h - 1));
    }
    std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>>().swap(sums);
    std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>>().swap(hits);
  }
}

void CountBeforePadding(Execution& x, int k) {
  const std::size_t m = static_cast<std::size_t>(k);
  if (x.data.figures == nullptr || x.counted[m]) return;
  Texture& t = MapTexture(x, k);
  const std::vector<float>& plane = x.distance[m];
  const std::size_t texels = static_cast<std::size_t>(t.outWidth) * static_cast<std::size_t>(t.outHeight);
  OutputFigures& f = x.counts[m];
  if (plane.size() == texels) {
    CountTexels(t.weight.size() == texels ? t.weight.data() : nullptr, plane.data(), texels, f);
  } else {
    f.uvTexels = f.reached = f.unreached = 0;
  }
  x.counted[m] = true;
}

void RecordOutput(Execution& x, const PlanStep& step, const std::string& file) {
  if (x.data.figures == nullptr || step.act != Act::Encode) return;
  const int k = step.map;
  const std::size_t m = static_cast<std::size_t>(k);
  CountBeforePadding(x, k);
  Texture& t = MapTexture(x, k);
  OutputFigures f = x.counts[m];
  f.file = file;
  f.width = t.outWidth;
  f.height = t.outHeight;
  const std::size_t texels = static_cast<std::size_t>(t.outWidth) * static_cast<std::size_t>(t.outHeight);
  std::int64_t covered = 0;
  if (t.weight.size() == texels) {
    const float* w = t.weight.data();
    const std::int64_t n = static_cast<std::int64_t>(texels);
#pragma omp parallel for schedule(static) reduction(+ : covered)
    for (std::int64_t i = 0; i < n; ++i) covered += static_cast<double>(w[i]) > 0.001 ? 1 : 0;
  }
  f.covered = covered;
  const std::vector<float>& plane = x.distance[m];
  f.distance = plane.size() == texels ? MeasureDistances(plane.data(), texels) : MeasureDistances(nullptr, 0);
  f.manyInputValues = x.manyValues[m];
  f.flat = KindOf(x.o, k) == MapKind::Color && f.covered > 0 && FlatResult(t);
  if (k == 0 && !x.o.distanceMap.empty() && !x.distanceMapWritten) {
    WriteDistanceMap(x, plane, t.outWidth, t.outHeight);
    x.distanceMapWritten = true;
  }
  std::vector<float>().swap(x.distance[m]);
  x.counted[m] = false;
  x.data.figures->outputs.push_back(f);
  WarnOnOutput(f, *x.data.figures);
}

}  // namespace texshift
