#pragma once
// What a run measures of its results, to tell a user (and a pipeline) how
// far each output can be trusted: per output, the texels reached and the
// distances between the surfaces; per mesh, its faces and UV use. Plain
// records and the free functions that fill and write them.
#include <cstdint>
#include <string>
#include <vector>

#include "mesh/mesh_view.hpp"

namespace texshift {

// Closest-point distances over an output's reached texels, in mesh units:
// the median, the 95th percentile (nearest rank) and the largest; NaN when
// no texel had a distance.
struct DistanceFigures {
  double p50 = 0.0, p95 = 0.0, max = 0.0;
};

// One output file's figures. `covered` counts the texels written with a
// value (weight > 0.001, padding included); `uvTexels` the texels the
// target's UVs cover, `reached` those of them given a value by the transfer
// itself (before padding) and `unreached` those with no source point within
// --max-distance.
struct OutputFigures {
  std::string file;
  std::int32_t width = 0, height = 0;
  std::int64_t covered = 0;
  std::int64_t uvTexels = 0, reached = 0, unreached = 0;
  // The sampling method's samples over the output's faces, and how many of
  // them had a source point within --max-distance (0, 0 for the per-texel
  // method): its reached share, which the output's size does not change.
  std::int64_t samples = 0, samplesReached = 0;
  DistanceFigures distance;
  // A colour map whose written texels all hold one value, and whether its
  // input held more than one.
  bool flat = false, manyInputValues = false;
};

// The share reached: of the samples for the sampling method, else of the
// UV-covered texels (0 when there are none).
double ReachedShare(const OutputFigures& output);

// One mesh's figures: faces, texture coordinates and how many of them lie
// outside [0, 1]², the summed area of its faces' UV triangles (1: the unit
// square's worth), its surface area, and its bounding box with the box's
// diagonal.
struct MeshFigures {
  std::string file;
  std::int64_t faces = 0, uvs = 0, uvsOutside = 0;
  double uvArea = 0.0, area = 0.0;
  double boxMin[3] = {0.0, 0.0, 0.0}, boxMax[3] = {0.0, 0.0, 0.0};
  double diagonal = 0.0;
};

// A run's figures: both meshes, then every output in writing order.
struct RunFigures {
  MeshFigures source, target;
  std::vector<OutputFigures> outputs;
};

// The figures of `mesh` (validated), read from file `file`.
MeshFigures MeasureMesh(const std::string& file, const MeshView& mesh);

// A distance plane: one float per texel of an output, NaN where the
// target's UVs do not cover the texel, infinity where no source point lies
// within the distance limit (or, for the sampling method, no sample fell in
// it), else the texel's closest-point distance in mesh units.

// Fills output.uvTexels, .reached and .unreached from an output's weight
// plane before padding (null: none, nothing reached) and its distance plane;
// both hold `texels` values.
void CountTexels(const float* weight, const float* distance, std::size_t texels, OutputFigures& output);

// The distance figures of the finite values of `distance` (`texels` of them).
DistanceFigures MeasureDistances(const float* distance, std::size_t texels);

// `distance` as a share of the source's diagonal (NaN when it has none).
double ShareOfDiagonal(double distance, const RunFigures& figures);

// The run's figures and its warnings so far (each "<file>: <what>") as the
// text of the --report JSON file (see README).
std::string ReportJson(const RunFigures& figures, const std::vector<std::string>& warnings);

// `percent` for a line: three significant digits, whole numbers from 1,000
// on ("0.0467", "3.54", "3430").
std::string PercentText(double percent);

// The step-log line that ends a run for `output` (without its newline).
std::string ReportLine(const OutputFigures& output, const RunFigures& figures);

}  // namespace texshift
