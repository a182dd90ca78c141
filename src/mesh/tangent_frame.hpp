#pragma once
// Per-corner tangent frames of a mesh by the MikkTSpace convention, the one
// renderers, bakers and engines use for meshes that carry no tangents of
// their own, so that a tangent-space normal map reads back as it was baked.
#include <cstdint>
#include <vector>

#include "mesh/mesh_view.hpp"

namespace texshift {

struct Mesh;

// What the frames are computed from: the mesh's positions, UVs and faces,
// and its vertex normals: nN × 3 values and each corner's index into them
// (nF × 3). Face vertex indices must be valid; a texture-coordinate or
// normal index outside [0, nTC) or [0, nN) (such as -1) counts as missing.
struct FrameMeshView {
  MeshView mesh;
  std::int32_t nN = 0;
  const double* flatN = nullptr;        // nN × 3
  const std::int32_t* flatFN = nullptr; // nF × 3; may be null when nN is 0
};

// The view of `mesh`'s arrays, normals included (which may be empty).
FrameMeshView FrameViewOf(const Mesh& mesh);

// Every corner's frame: corner c (0..2) of face f at row 3 f + c.
struct CornerFrames {
  std::vector<double> normals;   // nF × 3 × 3: the unit corner normal
  std::vector<double> tangents;  // nF × 3 × 4: unit tangent x, y, z and the
                                 // bitangent sign (+1 or -1)
};

// The unit normal of each corner (nF × 3 × 3): its vertex normal scaled to
// unit length, or, for a corner whose normal is missing or has no length,
// its face's geometric normal (counter-clockwise winding; (0, 0, 1) when the
// face has no area).
std::vector<double> CornerNormals(const FrameMeshView& view);

// The frames of every corner: the normals above, and tangents and signs as
// MikkTSpace defines them (see the .cpp and docs/normal-maps.md). Each
// tangent is a unit vector perpendicular to its corner normal; the bitangent
// a renderer builds from it is sign × cross(normal, tangent).
CornerFrames ComputeCornerFrames(const FrameMeshView& view);

}  // namespace texshift
