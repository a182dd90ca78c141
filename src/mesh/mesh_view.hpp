#pragma once
// A read-only view of a mesh's flat arrays: what the search layer and the two
// methods read of a mesh, without the loader's records or the dense matrices
// (so that their headers need neither the OBJ library nor Eigen).
#include <cstddef>
#include <cstdint>

namespace texshift {

struct Mesh;

// Counts and pointers into the arrays of a Mesh (see mesh.hpp), which must
// outlive the view unchanged. Indices are 0-based, row-major.
struct MeshView {
  std::int32_t nV = 0, nTC = 0, nF = 0;
  const double* flatV = nullptr;         // nV × 3: x, y, z per vertex
  const double* flatTC = nullptr;        // nTC × 2: u, v per texture coordinate
  const std::int32_t* flatF = nullptr;   // nF × 3 vertex indices
  const std::int32_t* flatFTC = nullptr; // nF × 3 texture-coordinate indices

  MeshView() = default;
  // The view of `mesh`; implicit, so that a Mesh is passed where a view is
  // taken (ViewOf says the same explicitly).
  MeshView(const Mesh& mesh);  // NOLINT(google-explicit-constructor)
};

// The view of `mesh`'s flat arrays.
inline MeshView ViewOf(const Mesh& mesh) { return MeshView(mesh); }

// Corner c (0, 1 or 2) of face f: a pointer to its x, y, z. f and the index it
// holds must be valid.
inline const double* FaceCorner(const MeshView& mesh, std::int32_t f, int c) {
  return mesh.flatV + 3 * static_cast<std::size_t>(mesh.flatF[3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(c)]);
}

// The texture coordinate (u, v) of corner c of face f; f and the index it
// holds must be valid.
inline const double* FaceUV(const MeshView& mesh, std::int32_t f, int c) {
  return mesh.flatTC + 2 * static_cast<std::size_t>(mesh.flatFTC[3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(c)]);
}

}  // namespace texshift
