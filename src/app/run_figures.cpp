#include "app/run_figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <omp.h>

#include <nlohmann/json.hpp>

namespace texshift {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Buckets of a half of a distance's 32-bit order key.
constexpr std::size_t kBuckets = std::size_t{1} << 16;

// The order key of finite value v: its bits with the sign folded in, so
// that keys compare as the values do (a negative zero counts as zero).
std::uint32_t KeyOf(float v) {
  const float positiveZero = v == 0.0f ? 0.0f : v;
  std::uint32_t bits = 0;
  std::memcpy(&bits, &positiveZero, sizeof bits);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// The value of order key `key` (KeyOf's inverse).
float ValueOf(std::uint32_t key) {
  const std::uint32_t bits = (key & 0x80000000u) != 0 ? key & 0x7FFFFFFFu : ~key;
  float v = 0.0f;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// A number for the JSON file: null where the figure does not exist.
nlohmann::json Number(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }

nlohmann::json MeshJson(const MeshFigures& m) {
  nlohmann::json j;
  j["file"] = m.file;
  j["faces"] = m.faces;
  j["uvs"] = m.uvs;
  j["uvs_outside"] = m.uvsOutside;
  j["uvs_outside_share"] = m.uvs > 0 ? static_cast<double>(m.uvsOutside) / static_cast<double>(m.uvs) : 0.0;
  j["uv_area"] = Number(m.uvArea);
  j["area"] = Number(m.area);
  j["bounding_box"] = {{"min", {m.boxMin[0], m.boxMin[1], m.boxMin[2]}}, {"max", {m.boxMax[0], m.boxMax[1], m.boxMax[2]}}};
  j["diagonal"] = Number(m.diagonal);
  return j;
}

nlohmann::json Distances(const DistanceFigures& d, double scale) {
  return {{"p50", Number(d.p50 * scale)}, {"p95", Number(d.p95 * scale)}, {"max", Number(d.max * scale)}};
}

}  // namespace

double ReachedShare(const OutputFigures& output) {
  if (output.samples > 0) return static_cast<double>(output.samplesReached) / static_cast<double>(output.samples);
  return output.uvTexels > 0 ? static_cast<double>(output.reached) / static_cast<double>(output.uvTexels) : 0.0;
}

MeshFigures MeasureMesh(const std::string& file, const MeshView& mesh) {
  MeshFigures m;
  m.file = file;
  m.faces = mesh.nF;
  m.uvs = mesh.nTC;
  for (std::int32_t t = 0; t < mesh.nTC; ++t) {
    const double u = mesh.flatTC[2 * static_cast<std::size_t>(t)], v = mesh.flatTC[2 * static_cast<std::size_t>(t) + 1];
    // Written so that a coordinate that is not a number counts as outside.
    if (!(u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0)) ++m.uvsOutside;
  }
  if (mesh.flatFTC != nullptr && mesh.nTC > 0) {
    for (std::int32_t f = 0; f < mesh.nF; ++f) {
      const double* a = FaceUV(mesh, f, 0);
      const double* b = FaceUV(mesh, f, 1);
      const double* c = FaceUV(mesh, f, 2);
      const double area = 0.5 * std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
      if (std::isfinite(area)) m.uvArea += area;
    }
  }
  for (std::int32_t f = 0; f < mesh.nF; ++f) {
    const double* a = FaceCorner(mesh, f, 0);
    const double* b = FaceCorner(mesh, f, 1);
    const double* c = FaceCorner(mesh, f, 2);
    const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, g[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double area = 0.5 * std::hypot(e[1] * g[2] - e[2] * g[1], e[2] * g[0] - e[0] * g[2], e[0] * g[1] - e[1] * g[0]);
    if (std::isfinite(area)) m.area += area;
  }
  for (int k = 0; k < 3; ++k) {
    m.boxMin[k] = std::numeric_limits<double>::infinity();
    m.boxMax[k] = -std::numeric_limits<double>::infinity();
  }
  for (std::int32_t v = 0; v < mesh.nV; ++v) {
    for (int k = 0; k < 3; ++k) {
      const double x = mesh.flatV[3 * static_cast<std::size_t>(v) + static_cast<std::size_t>(k)];
      m.boxMin[k] = std::min(m.boxMin[k], x);
      m.boxMax[k] = std::max(m.boxMax[k], x);
    }
  }
  if (mesh.nV == 0) {
    std::fill(m.boxMin, m.boxMin + 3, 0.0);
    std::fill(m.boxMax, m.boxMax + 3, 0.0);
  }
  m.diagonal = std::hypot(m.boxMax[0] - m.boxMin[0], m.boxMax[1] - m.boxMin[1], m.boxMax[2] - m.boxMin[2]);
  return m;
}

void CountTexels(const float* weight, const float* distance, std::size_t texels, OutputFigures& output) {
  std::int64_t uv = 0, reached = 0, unreached = 0;
  const std::int64_t n = static_cast<std::int64_t>(texels);
#pragma omp parallel for schedule(static) reduction(+ : uv, reached, unreached)
  for (std::int64_t i = 0; i < n; ++i) {
    if (std::isnan(distance[i])) continue;
    ++uv;
    const bool valued = weight != nullptr && static_cast<double>(weight[i]) > 0.001;
    if (valued) {
      ++reached;
    } else if (std::isinf(distance[i])) {
      ++unreached;
    }
  }
  output.uvTexels = uv;
  output.reached = reached;
  output.unreached = unreached;
}

DistanceFigures MeasureDistances(const float* distance, std::size_t texels) {
  // Exact nearest-rank values without copying or sorting the plane: the
  // finite values are counted by the high half of their order keys, the
  // ranks located among those buckets, then a second pass counts the low
  // halves inside the (at most three) buckets that hold the ranks.
  std::vector<std::uint64_t> high(kBuckets, 0);
  const std::int64_t n = static_cast<std::int64_t>(texels);
  // Each thread counts into its own buckets (2 MB with both passes'): a
  // small plane on one thread, a large one on at most kMostThreads, which
  // keeps the counts' memory small beside the plane's.
  constexpr int kMostThreads = 8;
  const int threads = n < (std::int64_t{1} << 20) ? 1 : std::min(omp_get_max_threads(), kMostThreads);
#pragma omp parallel num_threads(threads)
  {
    std::vector<std::uint64_t> own(kBuckets, 0);
#pragma omp for schedule(static) nowait
    for (std::int64_t i = 0; i < n; ++i) {
      if (std::isfinite(distance[i])) ++own[KeyOf(distance[i]) >> 16];
    }
#pragma omp critical
    for (std::size_t b = 0; b < kBuckets; ++b) high[b] += own[b];
  }
  std::uint64_t finite = 0;
  for (const std::uint64_t c : high) finite += c;
  if (finite == 0) return DistanceFigures{kNaN, kNaN, kNaN};
  // Nearest rank: the smallest value with at least that share at or below
  // it (0-based rank ceil(share × count) - 1).
  const auto rankOf = [&](double share) {
    const auto k = static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(finite)));
    return std::max<std::uint64_t>(k, 1) - 1;
  };
  const std::uint64_t ranks[3] = {rankOf(0.5), rankOf(0.95), finite - 1};
  std::uint32_t bucket[3];
  std::uint64_t within[3];
  for (int r = 0; r < 3; ++r) {
    std::uint64_t below = 0;
    std::uint32_t b = 0;
    while (below + high[b] <= ranks[r]) below += high[b++];
    bucket[r] = b;
    within[r] = ranks[r] - below;
  }
  std::vector<std::uint64_t> low(3 * kBuckets, 0);
#pragma omp parallel num_threads(threads)
  {
    std::vector<std::uint64_t> own(3 * kBuckets, 0);
#pragma omp for schedule(static) nowait
    for (std::int64_t i = 0; i < n; ++i) {
      if (!std::isfinite(distance[i])) continue;
      const std::uint32_t key = KeyOf(distance[i]);
      for (int r = 0; r < 3; ++r) {
        if (key >> 16 == bucket[r]) ++own[static_cast<std::size_t>(r) * kBuckets + (key & 0xFFFFu)];
      }
    }
#pragma omp critical
    for (std::size_t b = 0; b < 3 * kBuckets; ++b) low[b] += own[b];
  }
  double value[3];
  for (int r = 0; r < 3; ++r) {
    const std::uint64_t* counts = low.data() + static_cast<std::size_t>(r) * kBuckets;
    std::uint64_t below = 0;
    std::uint32_t b = 0;
    while (below + counts[b] <= within[r]) below += counts[b++];
    value[r] = static_cast<double>(ValueOf(bucket[r] << 16 | b));
  }
  return DistanceFigures{value[0], value[1], value[2]};
}

double ShareOfDiagonal(double distance, const RunFigures& figures) {
  return figures.source.diagonal > 0.0 ? distance / figures.source.diagonal : kNaN;
}

std::string ReportJson(const RunFigures& figures, const std::vector<std::string>& warnings) {
  nlohmann::json outputs = nlohmann::json::array();
  const double scale = ShareOfDiagonal(1.0, figures);
  for (const OutputFigures& o : figures.outputs) {
    nlohmann::json j;
    j["file"] = o.file;
    j["size"] = {o.width, o.height};
    j["covered"] = o.covered;
    j["uv_texels"] = o.uvTexels;
    j["reached"] = o.reached;
    j["reached_share"] = ReachedShare(o);
    j["unreached"] = o.unreached;
    if (o.samples > 0) {
      j["samples"] = o.samples;
      j["samples_reached"] = o.samplesReached;
    }
    j["distance"] = Distances(o.distance, scale);
    j["distance_mesh_units"] = Distances(o.distance, 1.0);
    j["flat"] = o.flat;
    outputs.push_back(std::move(j));
  }
  nlohmann::json report;
  report["outputs"] = std::move(outputs);
  report["meshes"] = {{"source", MeshJson(figures.source)}, {"target", MeshJson(figures.target)}};
  report["warnings"] = warnings;
  return report.dump(2) + "\n";
}

std::string PercentText(double percent) {
  char text[64];
  std::snprintf(text, sizeof text, std::fabs(percent) >= 1000.0 ? "%.0f" : "%.3g", percent);
  return text;
}

std::string ReportLine(const OutputFigures& output, const RunFigures& figures) {
  char line[160];
  const double p95 = output.distance.p95;
  if (std::isfinite(p95)) {
    std::snprintf(line, sizeof line,
                  ": reached %.1f %% of the target, p95 distance %.3g (%s %% "
                  "of the source's size)",
                  100.0 * ReachedShare(output), p95, PercentText(100.0 * ShareOfDiagonal(p95, figures)).c_str());
  } else {
    std::snprintf(line, sizeof line, ": reached %.1f %% of the target, no distance", 100.0 * ReachedShare(output));
  }
  return "Report " + output.file + line;
}

}  // namespace texshift
