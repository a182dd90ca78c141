#pragma once
// Texture transforms of materials (glTF KHR_texture_transform) on the target
// side: an @NAME output painted onto a target whose materials read texture
// NAME through a transform is painted where each face's material reads it,
// so that the file shows it right through its own transform. The source
// side maps its UVs in MakeMaterialLayout (material_inputs.hpp).
#include <cstdint>
#include <vector>

#include "mesh/mesh_view.hpp"
#include "mesh/texture_transform.hpp"

namespace texshift {

struct Mesh;
struct Options;
struct MaterialInputs;

// A target UV layout: 3 texture coordinates per face, each face's UVs mapped
// by its material's transform.
struct TargetLayout {
  std::vector<double> flatTC;         // nF × 3 × 2
  std::vector<std::int32_t> flatFTC;  // nF × 3: 0, 1, 2, ...
  MeshView view;                      // the target's positions and faces, these UVs
};

// Whether two lists of transforms (one per material) map every texture
// coordinate alike (an empty list is none).
bool SameTransforms(const std::vector<TextureTransform>& a, const std::vector<TextureTransform>& b);

// Fills inputs.targetLayouts and the targetLayout of each @NAME map of
// `options` (inputs.maps filled by PrepareMaterialInputs) whose texture NAME
// some material of the validated `target` reads through a transform that
// moves texture coordinates; the others keep -1 (the target's own UVs).
// Maps of the same transforms share a layout. Throws StepFailure naming the
// target file when such a map's output is a tile set (<UDIM>) or the
// transform's texCoord names another set than options.uvSet. `target` must
// outlive `inputs` unchanged.
void PrepareTargetTransforms(const Options& options, const Mesh& target, MaterialInputs& inputs);

// Warning lines on standard error ("texshift: warning: <mesh file>: ...")
// for maps given as files, which follow no transform: one when a material
// of `source` reads its texture through a transform that moves texture
// coordinates (the file is read at the mesh's own UVs), and one when
// --write-asset names such a map's output in a slot that a material of
// `target` reads through one. Nothing otherwise.
void WarnFileMapsUntransformed(const Options& options, const Mesh& source, const Mesh& target);

}  // namespace texshift
