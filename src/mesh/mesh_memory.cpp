#include "mesh/mesh_memory.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/available_memory.hpp"

namespace texshift {
namespace {

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

std::uint64_t Times(std::uint64_t count, std::uint64_t bytes) { return count > kMost / bytes ? kMost : count * bytes; }

}  // namespace

std::uint64_t MeshReadingRoom(bool capped) {
  const std::uint64_t machine = MemoryRoom(ReadMemoryLimits());
  return capped ? std::min(machine, MemoryLimitFromEnvironment()) : machine;
}

std::uint64_t ReadMeshBytes(std::uint64_t vertices, std::uint64_t faces) {
  // A vertex: position, texture coordinates and normal as doubles, once in
  // the flat arrays and once in the matrices (2 × 64 bytes). A triangle: its
  // three corners' vertex, UV and normal indices twice (72), its material
  // (4), its corners' tangents (96), and the reader's corner list (24).
  const std::uint64_t a = Times(vertices, 128), b = Times(faces, 196);
  return a > kMost - b ? kMost : a + b;
}

void RequireMeshFits(std::uint64_t vertices, std::uint64_t faces, std::uint64_t otherBytes, std::uint64_t room) {
  const std::uint64_t mesh = ReadMeshBytes(vertices, faces);
  const std::uint64_t need = mesh > kMost - otherBytes ? kMost : mesh + otherBytes;
  if (need <= room) return;
  throw std::runtime_error("expands to " + std::to_string(faces) + " faces and " + std::to_string(vertices) +
                           " vertices (" + FormatBytes(need) + "), " + FormatBytes(room) + " available");
}

std::uint64_t ReadingRoomOf(std::uint64_t givenRoom) { return std::min(givenRoom, MeshReadingRoom(true)); }

void RequireReadFits(std::uint64_t bytes, bool held) {
  MemoryLimits limits = ReadMemoryLimits();
  if (!held) limits.addressLimit.reset();
  const std::uint64_t room = MemoryRoom(limits);
  if (bytes <= room) return;
  throw std::runtime_error(std::to_string(bytes) + " bytes to read (" + FormatBytes(bytes) + "), " +
                           FormatBytes(room) + " available");
}

}  // namespace texshift
