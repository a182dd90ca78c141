#pragma once
// A glTF file written again with new textures set on its materials.
#include <cstdint>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "mesh/gltf_source.hpp"
#include "mesh/material_factors.hpp"
#include "mesh/mesh.hpp"

namespace texshift {

// One image to set: glTF material slot `slot` ("baseColor",
// "metallicRoughness", "normal", "occlusion", "emissive") and the image file
// that fills it (PNG or JPEG to be embedded in a .glb; any file for a .gltf,
// named by its path relative to the written file).
//
// Per material of the written file (index m: the target's material m; one
// past the target's materials: the one made for primitives without any),
// `from` names the source material whose factors the slot takes with the
// image (baseColorFactor from its colour and opacity, metallicFactor and
// roughnessFactor, occlusionTexture.strength, emissiveFactor and its
// KHR_materials_emissive_strength; normalTexture.scale is 1 whatever it
// says), and whose alpha mode, alpha cutoff and two sides the material
// takes (from the first image whose `from` is set); null, or an index past
// its end, for an image that shows as it is (the factor it is multiplied by
// set to 1). The slot's texture info keeps its extensions and extras.
struct GltfSlotImage {
  std::string slot;
  std::string file;       // where the asset finds it once in place
  std::string bytesFrom;  // where its bytes are now
  std::vector<const MaterialFactors*> from{};
};

// Writes the glTF or GLB file `target` as read at the start of the run (the
// file is not opened again) to `writePath` as `outPath` names it (.glb:
// binary with the new images embedded in its buffer; .gltf: text, buffers
// embedded, the new images and the target's image files referenced by their
// paths relative to outPath): every material a primitive uses, and one
// material made for the primitives that use none, gets each of `images` as
// that slot's texture, painted in texture coordinates `texCoord`. Nodes,
// meshes, skins, animations, extensions and extras are kept; the target's
// images are kept as they are; buffers that no accessor or image uses are
// left out. Throws std::runtime_error with a one-line reason when a new
// image cannot be read or the file cannot be written.
void WriteGltfAsset(const GltfSource& target, const std::string& outPath, const std::vector<GltfSlotImage>& images,
                    int texCoord, const std::string& writePath);

// Writes `mesh` (a target read from a format without an asset writer of its
// own: FBX, PLY) to `writePath` as the glTF or GLB file `outPath`: its
// geometry and texture coordinates as read (metres, glTF's axes), one
// primitive per material its faces use, materialNames[m] naming material m
// (one past mesh.materials: the material of faces without one); each
// material starts from the factors the target states for it (see
// MeshGltfModel) and the textures it names in glTF's slots (baseColor,
// normal, occlusion, emissive: PNG or JPEG, painted in texture coordinates
// `uvSet` as read; a file by its path from OUT's folder, an embedded image
// in the buffer), then takes `images` as WriteGltfAsset gives them, in
// texture coordinates 0. Throws std::runtime_error with a one-line reason
// when the mesh cannot be written (MeshGltfModel) or an image read.
void WriteMeshGltfAsset(const Mesh& mesh, std::int32_t uvSet, const std::vector<std::string>& materialNames,
                        const std::string& outPath, const std::vector<GltfSlotImage>& images, const std::string& writePath);

// Reads the glTF or GLB file `path` into `model` without decoding its images
// (an image embedded as a data URI keeps its bytes in `image`, as_is set),
// its URIs free to name any file. Throws std::runtime_error with a one-line
// reason.
void LoadGltfModel(const std::string& path, tinygltf::Model& model);

}  // namespace texshift
