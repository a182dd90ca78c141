#pragma once
// Which glTF extensions the reader applies, which it may pass over because
// they change nothing it reads, and what it does with the others.
#include <cstdint>
#include <string>

#include <tiny_gltf.h>

#include "mesh/texture_transform.hpp"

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

// Largest size an offset, rotation (radians) or scale of a texture
// transform may have: far beyond what a texture is drawn with, small enough
// that transformed coordinates keep their precision.
constexpr double kMostTransformValue = 65536.0;

// Reads the KHR_texture_transform of a texture reference's `extensions`
// (nothing when it has none) into `transform` (given set) and the texCoord
// that overrides the reference's own into `texCoord`. Throws
// std::runtime_error, `what` leading its message, when offset or scale is
// not two numbers, rotation not one, a value not finite or larger than
// kMostTransformValue in size, or texCoord not a set from 0 to kMaxUvSets - 1.
void ReadTextureTransform(const tinygltf::ExtensionMap& extensions, const std::string& what,
                          TextureTransform& transform, std::int32_t& texCoord);

}  // namespace texshift
