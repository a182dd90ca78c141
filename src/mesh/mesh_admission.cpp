#include "mesh/mesh_admission.hpp"

#include <stdexcept>
#include <string>

#include "common/available_memory.hpp"

namespace texshift {
namespace {

std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::uint64_t Mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace

std::uint64_t ReadMeshBytes(std::uint64_t vertices, std::uint64_t faces) {
  // A vertex: position, texture coordinates and normal as doubles, once in
  // the flat arrays and once in the matrices (2 × 64 bytes). A triangle: its
  // three corners' vertex, UV and normal indices twice (72), its material
  // (4), its corners' tangents (96), and the reader's corner list (24).
  return Add(Mul(vertices, 128), Mul(faces, 196));
}

void RequireMeshFits(std::uint64_t vertices, std::uint64_t faces, std::uint64_t otherBytes, std::uint64_t room) {
  const std::uint64_t need = Add(ReadMeshBytes(vertices, faces), otherBytes);
  if (need <= room) return;
  throw std::runtime_error("expands to " + std::to_string(faces) + " faces and " + std::to_string(vertices) +
                           " vertices (" + FormatBytes(need) + "), " + FormatBytes(room) + " available");
}

}  // namespace texshift
