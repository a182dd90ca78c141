#include "mesh/mesh_frames.hpp"

#include "mesh/mesh.hpp"

namespace texshift {

CornerFrames MeshCornerFrames(const Mesh& mesh) {
  // File tangents are taken up where the glTF reader fills them.
  return ComputeCornerFrames(FrameViewOf(mesh));
}

}  // namespace texshift
