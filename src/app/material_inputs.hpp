#pragma once
// Maps read from the source's materials ("--map @NAME OUT"): each source
// face looks its texel up in texture NAME of its own material. The run
// carries such a map as a tile set: the materials that have texture NAME
// are given tiles 1001, 1002, ... in order, their textures are the set's
// tiles, and the source is given a second UV layout in which every face of
// the material of tile 1001 + s lies in that tile (u + s mod 10, v + s div
// 10, after the face is brought into the unit square by its texture's wrap
// modes, axis by axis: moved by the whole part of its UV centre (REPEAT),
// and reflected where that part is odd (MIRRORED_REPEAT), or its corners
// held in [0, 1] (CLAMP_TO_EDGE: exact for a face wholly beyond an edge,
// whose texels all read that edge); a face reaching across a whole unit is
// read where its corners land) and every face of a material without the
// texture lies in no tile, reading nothing; a face's UVs are first mapped by
// its material's texture transform (KHR_texture_transform), so the tile is
// read where the file reads the texture. The search over the source does not read
// UVs, so every map shares it; only the UVs looked up differ. The textures
// may differ in channels, sample type and size: the set widens them to one
// layout (see ReadTile) and a single-file result takes the largest's size.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/material_transforms.hpp"
#include "app/options.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_view.hpp"

namespace texshift {

// Most materials one @NAME map reads from (tiles 1001 to 1100).
constexpr std::size_t kMaxMaterialTiles = 100;

// A second UV layout of the source: 3 texture coordinates per face.
struct MaterialLayout {
  std::vector<std::int32_t> tileOfMaterial;  // per material: its tile slot, -1 for none
  std::vector<double> flatTC;                // nF × 3 × 2
  std::vector<std::int32_t> flatFTC;         // nF × 3: 0, 1, 2, ...
  MeshView view;                             // the source's positions and faces, these UVs
};

// What an @NAME map reads: tile 1001 + s is files[s], texture NAME of
// material materialNames[s].
struct MaterialInput {
  std::string kind;                        // NAME; empty for a map read from a file
  std::vector<std::string> files;
  std::vector<std::string> materialNames;
  // Per tile, what its log line and error lines name: `subjects` the file
  // (the texture's, or for an image embedded in the mesh the mesh file,
  // never the temporary copy), `contexts` the lead of the reason
  // ('material "Skin" baseColor', or 'material "Skin": baseColor image 3').
  std::vector<std::string> subjects;
  std::vector<std::string> contexts;
  std::vector<double> normalScales;        // per tile: its texture's normalScale (1 but for glTF normal textures)
  std::vector<WrapModes> wraps;            // per tile: its texture's wrap modes (--wrap, --clamp: theirs)
  std::int32_t layout = -1;                // index into MaterialInputs::layouts
  std::int32_t targetLayout = -1;          // index into MaterialInputs::targetLayouts; -1 the target's own UVs
};

// A file written for an image embedded in the mesh file, removed when the
// record goes (and by the stop of an interrupted run).
struct ScratchImage {
  std::string path;
  int slot = -1;
  ScratchImage() = default;
  ScratchImage(const ScratchImage&) = delete;
  ScratchImage& operator=(const ScratchImage&) = delete;
  ~ScratchImage();
};

// The @NAME maps of a run.
struct MaterialInputs {
  std::vector<MaterialInput> maps;  // one per map of the options
  std::vector<MaterialLayout> layouts;
  std::vector<TargetLayout> targetLayouts;  // see material_transforms.hpp
  std::vector<std::unique_ptr<ScratchImage>> scratch;
};

// Whether some map of `options` reads from the source's materials.
bool AnyMaterialInput(const Options& options);

// Fills `inputs` for the @NAME maps of `options` from the loaded and
// validated `source`, read from `sourceFile`. For an OBJ source, the MTL
// files its "mtllib" lines name are read first (each with a "LoadMtl <file>"
// and "Done!" log line; a warning line on standard error for each statement
// option that would change the lookup). Embedded images are written to
// temporary files whose extension names their format, known from their
// bytes (PNG, JPEG, BMP, TIFF, EXR, Radiance HDR, a TGA file's footer) or
// else from the media type or format hint the mesh file gives (image/tga).
// Throws StepFailure naming the file at fault: an embedded image of a
// format the image layer does not read (naming the mesh file), an MTL file
// that cannot be read, a texture file that does not exist (the reason naming
// the material), more than kMaxMaterialTiles materials with one texture, a
// texture painted in another texture-coordinate set than options.uvSet, a
// glTF source's @normal (a tangent-space normal map, for --normal-map).
// `source` must outlive `inputs` unchanged.
void PrepareMaterialInputs(const Options& options, Mesh& source, MaterialInputs& inputs);

// Fills `layout` for the source `mesh` (validated; faceMaterial nF entries or
// empty) with tile slots tileOfMaterial (one per material), each face's UVs
// first mapped by its material's entry of `transforms` (one per material, or
// empty for none: where the texture is read, KHR_texture_transform), then
// the faces of slot s brought into its tile by wraps[s] (one per slot;
// RepeatBoth for a slot beyond it). `mesh` must outlive the layout's view
// unchanged. Throws std::bad_alloc.
void MakeMaterialLayout(const Mesh& mesh, std::vector<std::int32_t> tileOfMaterial, MaterialLayout& layout,
                        const std::vector<WrapModes>& wraps = {},
                        const std::vector<TextureTransform>& transforms = {});

}  // namespace texshift
