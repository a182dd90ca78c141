/*
 * Pairs a face's barycentric frame with its three texcoords to turn points into UVs.
 */
#include "search/uv_frame.hpp"

namespace texshift {

UVFrame MakeUVFrame(const MeshView& mesh, std::int32_t face) {
  UVFrame fr;
  fr.geometry = MakeBarycentricFrame(FaceCorner(mesh, face, 0), FaceCorner(mesh, face, 1),
                                     FaceCorner(mesh, face, 2));
  for (int c = 0; c < 3; ++c) fr.UV[c] = FaceUV(mesh, face, c);
  return fr;
}

UVSample UVAtPoint(const MeshView& mesh, std::int32_t face, const double* X) {
  // Rebuilds the frame each call; for many points on one face, keep one and use UVInFrame.
  return UVInFrame(MakeUVFrame(mesh, face), X);
}

}  // namespace texshift
