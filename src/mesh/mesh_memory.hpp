#pragma once
// What a mesh file's counts cost in memory, checked before a reader
// allocates them: a small file may claim, or expand through shared meshes
// to, more vertices and faces than the machine can hold.
#include <cstdint>

namespace texshift {

// The memory this process may still take: MemoryRoom over the system's
// figures, capped by TEXSHIFT_MEMORY_LIMIT when `capped` (the cap the run's
// admission plans with).
std::uint64_t MeshReadingRoom(bool capped);

// The bytes a read mesh of `vertices` vertices and `faces` triangles takes:
// its flat arrays, matrices, normals and corner tangents (saturating).
std::uint64_t ReadMeshBytes(std::uint64_t vertices, std::uint64_t faces);

// Throws std::runtime_error "expands to F faces and V vertices (X), Y
// available" when ReadMeshBytes(vertices, faces) plus `otherBytes` (what the
// reader holds besides, such as the file's buffers) exceeds `room` bytes.
void RequireMeshFits(std::uint64_t vertices, std::uint64_t faces, std::uint64_t otherBytes, std::uint64_t room);

// The room a reader of `mesh` admits against: the room the caller gave
// (Mesh::readRoom) and never more than MeshReadingRoom(true).
std::uint64_t ReadingRoomOf(std::uint64_t givenRoom);

// Throws std::runtime_error ("N bytes to read (X GiB), Y GiB available")
// when a file of `bytes` bytes is longer than the machine can give
// (MeshReadingRoom(false): the cap is a budget for what the run builds, and
// runs under tiny caps still read their small files). `held`: the bytes are
// held at once, so the address space left counts too; otherwise the file is
// read in pieces and only the memory figures bound it.
void RequireReadFits(std::uint64_t bytes, bool held);

}  // namespace texshift
