/*
 * Places one random point on every target face, then derives its UV by weighting that face's
 * texcoords with the point's barycentric weights.
 */
#include "transfer/sampling.hpp"

#include <cmath>

#include "transfer/barycentric.hpp"

namespace texshift {

UVFrame MakeUVFrame(const Mesh& mesh, std::int32_t face) {
  const std::int32_t* ft = &mesh.flatFTC[3 * static_cast<std::size_t>(face)];
  UVFrame fr;
  fr.geometry = MakeBarycentricFrame(FaceCorner(mesh, face, 0), FaceCorner(mesh, face, 1),
                                     FaceCorner(mesh, face, 2));
  // Pointers into mesh.flatTC, not copies: the frame is valid only while that array is neither
  // resized nor freed.
  for (int c = 0; c < 3; ++c) fr.UV[c] = &mesh.flatTC[2 * static_cast<std::size_t>(ft[c])];
  return fr;
}

UVSample UVAtPoint(const Mesh& mesh, std::int32_t face, const double* X) {
  return UVInFrame(MakeUVFrame(mesh, face), X);
}

void SampleTargetSurface(const Mesh& target, std::uint32_t seed, std::vector<double>& samplePoints,
                         UVList& targetUVs) {
  const std::int32_t nF = target.nF;
  std::mt19937 engine(seed);
  samplePoints.assign(3 * static_cast<std::size_t>(nF), 0.0);
  targetUVs.assign(static_cast<std::size_t>(nF), UVSample{});

  for (std::int32_t j = 0; j < nF; ++j) {
    // Separate statements fix the draw order; as call arguments, r1 and r2 could swap and move the
    // points for a given seed.
    const float r1 = DrawUnit(engine);
    const float r2 = DrawUnit(engine);
    double* X = &samplePoints[3 * static_cast<std::size_t>(j)];
    SamplePointOnFace(FaceCorner(target, j, 0), FaceCorner(target, j, 1), FaceCorner(target, j, 2),
                      r1, r2, X);
    // Weights are recomputed from X, so the UV matches the stored point.
    targetUVs[j] = UVAtPoint(target, j, X);
  }
}

}  // namespace texshift
