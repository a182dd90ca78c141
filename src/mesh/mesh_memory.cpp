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

void RequireMeshFits(std::uint64_t vertices, std::uint64_t faces) {
  const std::uint64_t a = Times(vertices, kMeshBytesPerVertex), b = Times(faces, kMeshBytesPerFace);
  const std::uint64_t need = a > kMost - b ? kMost : a + b;
  const std::uint64_t room = MeshReadingRoom(true);
  if (need <= room) return;
  throw std::runtime_error("expands to " + std::to_string(vertices) + " vertices and " + std::to_string(faces) +
                           " faces (" + FormatBytes(need) + "), " + FormatBytes(room) + " available");
}

void RequireReadFits(std::uint64_t bytes, bool held) {
  MemoryLimits limits = ReadMemoryLimits();
  if (!held) limits.addressLimit.reset();
  const std::uint64_t room = MemoryRoom(limits);
  if (bytes <= room) return;
  throw std::runtime_error(std::to_string(bytes) + " bytes to read (" + FormatBytes(bytes) + "), " +
                           FormatBytes(room) + " available");
}

}  // namespace texshift
