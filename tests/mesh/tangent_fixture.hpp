#pragma once
// The reference mesh of the tangent tests (tests/data/tangents/*.txt, made by
// the script beside it with a 3D suite): positions, the suite's vertex
// normals, and per corner its vertex, UV, normal, tangent and sign.
#include <cstdint>
#include <string>
#include <vector>

#include "mesh/tangent_frame.hpp"

namespace texshift::test {

struct TangentFixture {
  std::vector<double> flatV;          // nV × 3
  std::vector<double> vertexNormals;  // nV × 3, the suite's
  std::vector<std::int32_t> flatF;    // nF × 3
  std::vector<double> cornerUV;       // nF × 3 × 2
  std::vector<double> cornerNormal;   // nF × 3 × 3
  std::vector<double> cornerTangent;  // nF × 3 × 4: x, y, z, sign
  std::vector<std::int32_t> cornerIndex;  // 0, 1, ..., 3 nF - 1

  std::int32_t nV() const { return static_cast<std::int32_t>(flatV.size() / 3); }
  std::int32_t nF() const { return static_cast<std::int32_t>(flatF.size() / 3); }
  // The view the frames are computed from: one UV and one normal per corner.
  FrameMeshView View() const;
};

// Reads the fixture `name` under tests/data/tangents; fails the test (and
// returns an empty fixture) when it cannot.
TangentFixture LoadTangentFixture(const std::string& name);

}  // namespace texshift::test
