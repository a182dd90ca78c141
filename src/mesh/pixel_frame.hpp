#pragma once
// The tangent frame at a point inside a face, built from the corner frames
// the way renderers build it when they read a tangent-space normal map, and
// moving normals between tangent space and object space.
#include <cstdint>

#include "mesh/mesh_view.hpp"
#include "mesh/tangent_frame.hpp"
#include "mesh/vec3.hpp"

namespace texshift {

// A frame at a point: the columns a tangent-space vector (x, y, z) is
// decoded with, x × tangent + y × bitangent + z × normal.
struct TangentFrame {
  Vec3 tangent, bitangent, normal;
};

// How the frame at a point is made from its corners' frames.
enum class FrameRule : std::uint8_t {
  // The MikkTSpace reading: normal and tangent interpolated barycentrically
  // and left unnormalised, bitangent = sign × cross(normal, tangent).
  Interpolated,
  // The same, then made orthonormal: normal scaled to unit length, tangent
  // with its normal component removed and scaled to unit length, bitangent
  // = sign × cross(normal, tangent).
  Orthonormal,
};

// The frame at barycentric coordinates bary (b0, b1, b2; weights of corners
// 0, 1, 2, summing to 1) in face f (0 ≤ f < nF) of `frames`. The sign is
// that of the interpolated bitangent signs (+1 where they sum to 0).
TangentFrame PixelFrame(const CornerFrames& frames, std::int32_t f, const double bary[3], FrameRule rule);

// The barycentric weights (3, each ≥ 0, summing to 1) of point P of face f
// of `mesh` (or of P's projection onto the face's plane, moved to the
// nearest point of the triangle when it falls outside); (⅓, ⅓, ⅓) for a
// face without area. f must be a valid face of `mesh`.
void PointWeights(const MeshView& mesh, std::int32_t f, const double* P, double* w);

// The unit object-space direction of tangent-space vector v in `frame`:
// v decoded with the frame's columns, scaled to unit length; the frame's
// unit normal when that has no length.
Vec3 TangentToObject(const TangentFrame& frame, const Vec3& v);

// The unit tangent-space vector that `frame` decodes to the direction of
// object-space vector o (the frame's columns solved for o, scaled to unit
// length); (0, 0, 1) when the frame's columns are (nearly) dependent or o
// has no length.
Vec3 ObjectToTangent(const TangentFrame& frame, const Vec3& o);

// Tangent-space vector v of frame `from`, re-expressed in frame `to`:
// ObjectToTangent(to, TangentToObject(from, v)), within rounding.
Vec3 Reexpress(const TangentFrame& from, const TangentFrame& to, const Vec3& v);

}  // namespace texshift
