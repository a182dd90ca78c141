#pragma once
// Which glTF extensions the reader applies, which it may pass over because
// they change nothing it reads, and what it does with the others.
#include <string>

#include <tiny_gltf.h>

namespace texshift {

// Whether the reader applies extension `name` (KHR_mesh_quantization,
// KHR_texture_transform) or may pass over it because it changes nothing the
// reader reads: where a surface lies, which texture coordinates a texture is
// read at, or which image a texture shows (KHR_materials_*, which add
// factors and textures of their own, KHR_lights_punctual, KHR_xmp_json_ld).
bool ReadsGltfExtension(const std::string& name);

// Checks `model`'s extensions. Throws std::runtime_error with a one-line
// reason (the name quoted) for the first name in extensionsRequired that
// ReadsGltfExtension refuses. Returns a warning line (empty when none) naming
// the extensions listed only in extensionsUsed that neither the reader reads
// nor the file keeps a plain form of (compressed geometry and other image
// formats come with one): a viewer that applies them may read the textures
// at other places than texshift does.
std::string CheckGltfExtensions(const tinygltf::Model& model);

}  // namespace texshift
