#pragma once
// The factors and settings a mesh file gives one of its materials besides
// its textures, in glTF's terms where glTF has them; each is set only when
// the file states it (a glTF file states them all, its defaults included).
#include <array>
#include <optional>
#include <string>

namespace texshift {

struct MaterialFactors {
  // glTF baseColorFactor's colour; MTL Kd; FBX base or diffuse colour.
  std::optional<std::array<double, 3>> baseColor;
  // glTF baseColorFactor's alpha; MTL d (or 1 − Tr); FBX opacity.
  std::optional<double> opacity;
  // glTF metallicFactor and roughnessFactor; MTL Pm and Pr; FBX's PBR keys.
  std::optional<double> metallic;
  std::optional<double> roughness;
  // glTF emissiveFactor; MTL Ke; FBX emissive colour.
  std::optional<std::array<double, 3>> emissive;
  // glTF KHR_materials_emissive_strength; FBX emissive intensity.
  std::optional<double> emissiveStrength;
  // glTF occlusionTexture.strength.
  std::optional<double> occlusionStrength;
  // glTF alphaMode ("OPAQUE", "MASK", "BLEND"), alphaCutoff, doubleSided
  // (FBX: two-sided).
  std::optional<std::string> alphaMode;
  std::optional<double> alphaCutoff;
  std::optional<bool> doubleSided;
  // MTL Ks and Ns; FBX specular colour and shininess. No glTF counterpart.
  std::optional<std::array<double, 3>> specular;
  std::optional<double> shininess;
};

}  // namespace texshift
