#pragma once
#include <filesystem>

namespace texshift::fuzz {

// Writes the seeds of the glTF and PLY/FBX harnesses: DIR/gltf (small
// glTF and GLB files: a torus, node transforms, a strip and a fan, materials
// with embedded and external images) and DIR/assimp (PLY in ASCII and
// binary with per-vertex and per-corner texture coordinates, FBX text), each
// prefixed by the byte that picks its form in the harness.
void WriteMeshSeeds(const std::filesystem::path& dir);

}  // namespace texshift::fuzz
