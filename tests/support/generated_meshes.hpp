#pragma once
// The OBJ meshes the reader tests run over beyond their fixed files.
#include <string>
#include <vector>

namespace texshift::testing {

// Writes the generated retriangulated pair (20000 faces) without and with
// vertex normals into the subdirectories "plain" and "normals" of `dir` (an
// existing, writable directory), and returns the paths of their four OBJ
// files, followed by every .obj file below the directory that
// TEXSHIFT_PIECES_MESHES names, when it is set (the benchmark's meshes, say).
std::vector<std::string> WriteGeneratedObjMeshes(const std::string& dir);

}  // namespace texshift::testing
