#pragma once
// Whether a mesh file's expanded mesh fits the memory the machine can give,
// told from the counts a reader finds before it expands anything.
#include <cstdint>

namespace texshift {

// The bytes a read mesh of `vertices` vertices and `faces` triangles takes:
// its flat arrays, matrices, normals and corner tangents (saturating).
std::uint64_t ReadMeshBytes(std::uint64_t vertices, std::uint64_t faces);

// Throws std::runtime_error "expands to F faces and V vertices (X), Y
// available" when ReadMeshBytes(vertices, faces) plus `otherBytes` (what the
// reader holds besides, such as the file's buffers) exceeds `room` bytes.
void RequireMeshFits(std::uint64_t vertices, std::uint64_t faces, std::uint64_t otherBytes, std::uint64_t room);

}  // namespace texshift
