#pragma once
// Which target faces paint which output tile, and the target meshes one tile
// (or a wrapped texture) is built from. A face belongs to the tile of its UV
// centroid; a face whose UV triangle reaches beyond that tile's square is
// clipped to it: the part outside paints nothing.
#include <cstdint>
#include <vector>

#include "common/wrap_mode.hpp"
#include "mesh/mesh_view.hpp"

namespace texshift {

struct Mesh;

// The output tiles of a target UV layout.
struct TargetTiles {
  std::vector<std::int32_t> numbers;   // tiles that own a face, ascending
  std::vector<std::int32_t> faceTile;  // nF: the tile of face f, 0 when its UVs are not finite
  std::int64_t acrossBorder = 0;       // faces whose UV triangle leaves their tile's square
};

// Fills `tiles` for the validated mesh `target`: each face with finite UVs goes
// to the tile holding its UV centroid (the mean of its three UVs). With
// `refuseOutside`, throws std::runtime_error naming the first face whose
// centroid lies outside the tiles 1001 to 1100 (u or v below 0 or from 10 on);
// without, such faces get tile 0. Faces on a tile's edge (a corner at u or v
// exactly tu + 1) stay inside it.
void AssignFacesToTiles(const MeshView& target, TargetTiles& tiles, bool refuseOutside = true);

// The target as tile `number` sees it, for the per-texel method: the faces,
// positions and order of `target`, each face with texcoords of its own (nF × 3
// of them); faces of the tile keep their UVs moved by (-tu, -tv) into the
// tile's unit square, all others get UVs that are not a number (they own no
// texel). Only the counts and flat arrays of `tileMesh` are filled.
void MakeTileMesh(const MeshView& target, const TargetTiles& tiles, std::int32_t number, Mesh& tileMesh);

// Copies of a face one repeat of UV space may hold at most; a face whose UV
// box spans more unit squares than this keeps only the first ones.
constexpr int kMaxWrapCopies = 64;

// The target for a repeating (wrapped) output, for the per-texel method: each
// face of `target`, in order, once for every unit square of UV space its UV
// box overlaps (at most kMaxWrapCopies), moved into [0, 1]² as `modes` say
// per axis, so that every part of it paints the texture: by whole units
// (Repeat), by whole units and reflected in odd units (MirroredRepeat), or
// not at all, one copy along that axis (ClampToEdge: what lies outside
// paints nothing). Faces with UVs that are not finite are kept as they are.
// Fills the counts and flat arrays of `wrapped` and `sourceFace` (one entry
// per face of `wrapped`: its face in `target`). Throws std::runtime_error
// when the copies exceed 2^31 - 1 faces.
void MakeWrappedMesh(const MeshView& target, Mesh& wrapped, std::vector<std::int32_t>& sourceFace,
                     WrapModes modes = RepeatBoth());

// How many times the wrapped layout of `target` (MakeWrappedMesh with
// `modes`) covers the unit square where it covers it at all, as the share
// (0 to 1) of its UV area that lies on area another copy covers too, from
// the texel centres of a `side` × `side` grid (side ≥ 1). 0 when no copy
// overlaps another.
double WrappedOverlapShare(const MeshView& target, WrapModes modes, std::int32_t side);

}  // namespace texshift
