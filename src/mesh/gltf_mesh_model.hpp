#pragma once
// A mesh record as a glTF model, for an asset of a target whose own format
// has no writer here.
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "mesh/mesh.hpp"

namespace texshift {

// Fills `model` (fresh) with `mesh` (validated): one buffer; positions,
// texture coordinates 0 (v flipped into glTF's image rows) and, when every
// corner has a usable one, normals as 32-bit floats, each distinct corner
// (vertex, texture coordinate, normal) one glTF vertex; one primitive of
// 32-bit indices per material the faces use, in the order materials first
// appear; one node and scene. Materials: one per entry of mesh.materials
// and, when some face has none, one more; material m is named
// materialNames[m] (missing entries: "texshift") and starts from what
// mesh.materials[m].factors state (colour and opacity, metallic, roughness,
// emissive colour, two sides). Throws std::runtime_error with a one-line
// reason for a mesh without faces, a position or texture coordinate that is not a finite number
// a 32-bit float holds.
void MeshGltfModel(const Mesh& mesh, const std::vector<std::string>& materialNames, tinygltf::Model& model);

}  // namespace texshift
