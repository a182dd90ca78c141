#include "mesh/vertex_normals.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mesh/mesh.hpp"
#include "mesh/value_weld.hpp"
#include "mesh/vec3.hpp"

namespace texshift {

// The angle at a corner between its two edges; 0 when an edge has no length.
static double CornerAngle(const Vec3& toNext, const Vec3& toPrev) {
  const double lengths = Length(toNext) * Length(toPrev);
  if (!(lengths > 0.0)) return 0.0;
  // atan2 of the sine and cosine keeps small angles accurate, where the
  // arc cosine of a rounded cosine would not.
  return std::atan2(Length(Cross(toNext, toPrev)), Dot(toNext, toPrev));
}

std::vector<double> SmoothVertexNormals(const MeshView& mesh) {
  const std::size_t nV = static_cast<std::size_t>(mesh.nV);
  // Welding equal positions first keeps a mesh whose vertices were split
  // along UV seams smooth across them.
  const std::vector<std::int32_t> position = WeldEqualRecords(mesh.flatV, nV, 3);
  std::vector<double> sum(3 * nV, 0.0);
  for (std::int32_t f = 0; f < mesh.nF; ++f) {
    Vec3 p[3];
    for (int c = 0; c < 3; ++c) p[c] = Load3(FaceCorner(mesh, f, c));
    const Vec3 faceNormal = NormalizedOrSame(Cross(Sub(p[1], p[0]), Sub(p[2], p[0])));
    const double area2 = Length(faceNormal);
    if (!(area2 > 0.0) || !std::isfinite(faceNormal[0] + faceNormal[1] + faceNormal[2])) continue;
    for (int c = 0; c < 3; ++c) {
      const double angle = CornerAngle(Sub(p[(c + 1) % 3], p[c]), Sub(p[(c + 2) % 3], p[c]));
      const std::int32_t v = mesh.flatF[3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(c)];
      double* s = &sum[3 * static_cast<std::size_t>(position[static_cast<std::size_t>(v)])];
      for (int k = 0; k < 3; ++k) s[k] += angle * faceNormal[static_cast<std::size_t>(k)];
    }
  }
  std::vector<double> normals(3 * nV);
  for (std::size_t v = 0; v < nV; ++v) {
    const Vec3 n = NormalizedOrSame(Load3(&sum[3 * static_cast<std::size_t>(position[v])]));
    const double len = Length(n);
    const Vec3 unit = len > 0.5 && len < 2.0 ? n : Vec3{0.0, 0.0, 1.0};
    std::copy(unit.begin(), unit.end(), normals.begin() + static_cast<std::ptrdiff_t>(3 * v));
  }
  return normals;
}

void FillSmoothNormals(Mesh& mesh) {
  mesh.flatN = SmoothVertexNormals(ViewOf(mesh));
  mesh.nN = mesh.nV;
  mesh.flatFN = mesh.flatF;
}

}  // namespace texshift
