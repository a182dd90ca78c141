#pragma once
// What a mesh file's counts cost in memory, checked before a reader
// allocates them: a small file may claim, or expand through shared meshes
// to, more vertices and faces than the machine can hold.
#include <cstdint>

namespace texshift {

// Bytes a Mesh record takes per vertex (position, texture coordinate and
// normal in the flat arrays, position and texture coordinate again in the
// matrices) and per triangle (its three index triples and material in the
// flat arrays, two triples again in the matrices).
constexpr std::uint64_t kMeshBytesPerVertex = 3 * 8 + 2 * 8 + 3 * 8 + 3 * 8 + 2 * 8;
constexpr std::uint64_t kMeshBytesPerFace = 3 * 3 * 4 + 4 + 2 * 3 * 4;

// The memory this process may still take: MemoryRoom over the system's
// figures, capped by TEXSHIFT_MEMORY_LIMIT when `capped` (the cap the run's
// admission plans with).
std::uint64_t MeshReadingRoom(bool capped);

// Throws std::runtime_error ("expands to V vertices and F faces (X GiB),
// Y GiB available") when a mesh of `vertices` vertices and `faces` triangles
// needs more than MeshReadingRoom(true).
void RequireMeshFits(std::uint64_t vertices, std::uint64_t faces);

// Throws std::runtime_error ("N bytes to read (X GiB), Y GiB available")
// when a file of `bytes` bytes is longer than the machine can give
// (MeshReadingRoom(false): the cap is a budget for what the run builds, and
// runs under tiny caps still read their small files). `held`: the bytes are
// held at once, so the address space left counts too; otherwise the file is
// read in pieces and only the memory figures bound it.
void RequireReadFits(std::uint64_t bytes, bool held);

}  // namespace texshift
