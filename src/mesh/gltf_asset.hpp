#pragma once
// A glTF file written again with new textures set on its materials.
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "mesh/gltf_source.hpp"

namespace texshift {

// One image to set: glTF material slot `slot` ("baseColor",
// "metallicRoughness", "normal", "occlusion", "emissive") and the image file
// that fills it (PNG or JPEG to be embedded in a .glb; any file for a .gltf,
// named by its path relative to the written file).
struct GltfSlotImage {
  std::string slot;
  std::string file;       // where the asset finds it once in place
  std::string bytesFrom;  // where its bytes are now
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

// Reads the glTF or GLB file `path` into `model` without decoding its images
// (an image embedded as a data URI keeps its bytes in `image`, as_is set),
// its URIs free to name any file. Throws std::runtime_error with a one-line
// reason.
void LoadGltfModel(const std::string& path, tinygltf::Model& model);

}  // namespace texshift
