#include "app/run_warnings.hpp"

#include <cmath>
#include <cstdio>

#include "app/step.hpp"
#include "common/quoted.hpp"

namespace texshift {
namespace {

// Per thread, as the step log is: runs on several threads each keep theirs.
thread_local RunWarnings* current = nullptr;

// Below this share of the target's UV texels reached, an output is mostly
// empty: a --max-distance far too small, or surfaces that overlap in part.
constexpr double kLeastReachedShare = 0.5;
// Above this share of the source's diagonal, the 95th percentile distance
// says the surfaces are not the same surface (well-matched pairs stay far
// below it, a remesh of one surface within a small fraction of a percent).
constexpr double kMostDistanceShare = 0.01;
// Bounding boxes further apart in size than this factor: other units.
constexpr double kMostSizeRatio = 2.0;
// A flat output says little below this many written texels.
constexpr std::int64_t kLeastFlatTexels = 16;

std::string Format(const char* format, double a, double b = 0.0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

WarningScope::WarningScope(RunWarnings* warnings) : before(current) { current = warnings; }
WarningScope::~WarningScope() { current = before; }

void Warn(const std::string& file, const std::string& what) {
  if (current != nullptr && current->strict) throw StepFailure{file, what};
  const std::string line = Quoted(file) + ": " + OneLine(what);
  if (current != nullptr) current->lines.push_back(line);
  std::fflush(stdout);
  std::fprintf(stderr, "texshift: warning: %s\n", line.c_str());
  std::fflush(stderr);
}

void WarnOnOutput(const OutputFigures& o, const RunFigures& figures) {
  if (o.uvTexels > 0 && o.reached == 0) {
    Warn(o.file, "nothing reached: none of the " + std::to_string(o.uvTexels) +
                     " texels the target's UVs cover got a value (" + std::to_string(o.unreached) +
                     " had no source point within --max-distance)");
    return;
  }
  const double share = ReachedShare(o);
  if (o.uvTexels > 0 && share < kLeastReachedShare) {
    Warn(o.file, Format("only %.1f %% of the target was reached (of its ", 100.0 * share) +
                     (o.samples > 0 ? "samples" : "UV texels") +
                     "); is --max-distance too small, or do the surfaces overlap only in part?");
  }
  const double p95 = ShareOfDiagonal(o.distance.p95, figures);
  if (std::isfinite(p95) && p95 > kMostDistanceShare) {
    Warn(o.file, Format("the surfaces do not match: 95 %% of the texels lie within %.3g of the source, ", o.distance.p95) +
                     PercentText(100.0 * p95) +
                     " % of its bounding-box diagonal (more than 1 %); are they the same surface, placed alike?");
  }
  if (o.flat && o.manyInputValues && o.covered >= kLeastFlatTexels) {
    Warn(o.file, "every texel written holds one colour, from an input of many; do the meshes overlap in space?");
  }
}

void WarnOnMeshes(const RunFigures& figures) {
  // Other units scale the box and the surface alike; a target with a part
  // the source lacks (or far from it) grows the box without the surface
  // growing as much, which the distance figures tell better.
  const double s = figures.source.diagonal, t = figures.target.diagonal;
  const double sa = figures.source.area, ta = figures.target.area;
  if (!(s > 0.0 && t > 0.0 && sa > 0.0 && ta > 0.0)) return;
  const double ratio = s > t ? s / t : t / s;
  const double areaRatio = std::sqrt(sa > ta ? sa / ta : ta / sa);
  if (ratio <= kMostSizeRatio || areaRatio <= kMostSizeRatio) return;
  Warn(figures.target.file,
       Format("the meshes are %.3g× apart in size; are their units the same? see --source-scale", ratio));
}

}  // namespace texshift
