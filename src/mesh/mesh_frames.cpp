#include "mesh/mesh_frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "mesh/mesh.hpp"
#include "mesh/vec3.hpp"

namespace texshift {
namespace {

// A file's tangent whose part across the normal is shorter than this share
// of its length points (nearly) along the normal and gives no direction.
constexpr double kDegenerateShare = 1e-4;

// The file's tangent t made perpendicular to the unit normal n (its normal
// component removed) and of unit length; nothing when it has no such part.
std::optional<Vec3> Orthogonalised(const Vec3& t, const Vec3& n) {
  const double length = Length(t);
  const Vec3 across = RemoveComponent(t, n);
  const double acrossLength = Length(across);
  if (!std::isfinite(length) || !std::isfinite(acrossLength) || !(acrossLength > kDegenerateShare * length)) {
    return std::nullopt;
  }
  return Scale(across, 1.0 / acrossLength);
}

}  // namespace

// The file's tangents are taken as renderers take them: made perpendicular to
// the corner normal (Gram-Schmidt), the bitangent sign from w. Corners whose
// tangent gives no direction (zero, along the normal, not finite) take the
// computed frame's tangent and sign, so the frame stays one coherent
// MikkTSpace frame there; the computed frames are only made when needed.
CornerFrames MeshCornerFrames(const Mesh& mesh) {
  const FrameMeshView view = FrameViewOf(mesh);
  const std::size_t corners = 3 * static_cast<std::size_t>(mesh.nF);
  if (mesh.cornerTangents.size() != 4 * corners) return ComputeCornerFrames(view);
  CornerFrames frames;
  frames.normals = CornerNormals(view);
  frames.tangents.resize(4 * corners);
  std::optional<CornerFrames> computed;
  for (std::size_t c = 0; c < corners; ++c) {
    const double* given = &mesh.cornerTangents[4 * c];
    double* out = &frames.tangents[4 * c];
    const std::optional<Vec3> t = Orthogonalised(Load3(given), Load3(&frames.normals[3 * c]));
    if (t) {
      std::copy(t->begin(), t->end(), out);
      out[3] = given[3] < 0.0 ? -1.0 : 1.0;
      continue;
    }
    if (!computed) computed = ComputeCornerFrames(view);
    std::copy_n(&computed->tangents[4 * c], 4, out);
  }
  return frames;
}

}  // namespace texshift
