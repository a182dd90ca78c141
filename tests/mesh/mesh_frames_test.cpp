#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "mesh/gltf_reader.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_frames.hpp"
#include "mesh/vec3.hpp"
#include "mesh_formats.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

// A bent 2 × 2 grid of cells (z = 0.2 x², x, y in [0, 2]) in two triangle
// primitives of four triangles each, every corner its own vertex, with
// analytic normals, UVs (x / 2, y / 2) and, when asked, tangents given per
// primitive: tangent `direction` (far from the MikkTSpace one, which runs
// along x) with w = +1 in the first primitive and -1 in the second, except
// the very first corner's, which points along its normal (no direction).
struct GridGltf {
  bool tangents[2] = {true, true};
  std::vector<double> matrix;  // the node's, column-major; empty for none
  int tangentType = TINYGLTF_TYPE_VEC4;
};

const Vec3 kDirection{0.3, 1.0, 0.5};

Vec3 GridNormal(double x) { return NormalizedOrSame(Vec3{-0.4 * x, 0.0, 1.0}); }

void WriteGrid(const GridGltf& g, const std::string& path) {
  tinygltf::Model model;
  model.asset.version = "2.0";
  model.meshes.resize(1);
  const int cells[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int prim = 0; prim < 2; ++prim) {
    std::vector<float> pos, nrm, uv, tan;
    for (int k = 2 * prim; k < 2 * prim + 2; ++k) {
      const double x0 = cells[k][0], y0 = cells[k][1];
      const double tri[2][3][2] = {{{x0, y0}, {x0 + 1, y0}, {x0 + 1, y0 + 1}},
                                   {{x0, y0}, {x0 + 1, y0 + 1}, {x0, y0 + 1}}};
      for (const auto& t : tri) {
        for (const auto& p : t) {
          const Vec3 n = GridNormal(p[0]);
          pos.insert(pos.end(), {float(p[0]), float(p[1]), float(0.2 * p[0] * p[0])});
          nrm.insert(nrm.end(), {float(n[0]), float(n[1]), float(n[2])});
          uv.insert(uv.end(), {float(p[0] / 2), float(1 - p[1] / 2)});
          const bool along = pos.size() == 3 && prim == 0;
          const Vec3 d = along ? Scale(n, 2.0) : kDirection;
          tan.insert(tan.end(), {float(d[0]), float(d[1]), float(d[2])});
          if (g.tangentType == TINYGLTF_TYPE_VEC4) tan.push_back(prim == 0 ? 1.0f : -1.0f);
        }
      }
    }
    const std::size_t n = pos.size() / 3;
    tinygltf::Primitive p;
    p.mode = TINYGLTF_MODE_TRIANGLES;
    p.attributes["POSITION"] = testing::AddFloatAccessor(model, pos, TINYGLTF_TYPE_VEC3, n);
    p.attributes["NORMAL"] = testing::AddFloatAccessor(model, nrm, TINYGLTF_TYPE_VEC3, n);
    p.attributes["TEXCOORD_0"] = testing::AddFloatAccessor(model, uv, TINYGLTF_TYPE_VEC2, n);
    if (g.tangents[prim]) p.attributes["TANGENT"] = testing::AddFloatAccessor(model, tan, g.tangentType, n);
    model.meshes[0].primitives.push_back(p);
  }
  model.nodes.resize(1);
  model.nodes[0].mesh = 0;
  model.nodes[0].matrix = g.matrix;
  model.scenes.resize(1);
  model.scenes[0].nodes.push_back(0);
  model.defaultScene = 0;
  tinygltf::TinyGLTF writer;
  ASSERT_TRUE(writer.WriteGltfSceneToFile(&model, path, false, true, false, false)) << path;
}

double AngleDegrees(const Vec3& a, const Vec3& b) {
  const double c = Dot(NormalizedOrSame(a), NormalizedOrSame(b));
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * 180.0 / M_PI;
}

// The file's tangents, mapped by the node's matrix, made perpendicular to the
// corner normal, are the frames' tangents; the sign is w's, flipped by a
// mirroring matrix; the one tangent along its normal takes the computed one.
TEST(MeshFrames, GltfTangentsAreTheFrames) {
  struct Case {
    const char* name;
    std::vector<double> matrix;
    double signFlip;
  } cases[] = {
      {"identity", {}, 1.0},
      {"mirrored", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}, -1.0},
      // Scale x by 2 after a quarter turn about z.
      {"turned and stretched", {0, 1, 0, 0, -2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1.0},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GridGltf g;
    g.matrix = c.matrix;
    const std::string path = dir / "grid.gltf";
    WriteGrid(g, path);
    Mesh mesh;
    ReadGltf(path, false, 0, mesh);
    ASSERT_EQ(mesh.nF, 8);
    ASSERT_EQ(mesh.cornerTangents.size(), 8u * 3 * 4);
    const CornerFrames frames = MeshCornerFrames(mesh);
    const CornerFrames computed = ComputeCornerFrames(FrameViewOf(mesh));
    Vec3 mapped = kDirection;
    if (!c.matrix.empty()) {
      for (std::size_t r = 0; r < 3; ++r) {
        mapped[r] = c.matrix[r] * kDirection[0] + c.matrix[4 + r] * kDirection[1] + c.matrix[8 + r] * kDirection[2];
      }
    }
    for (std::size_t corner = 0; corner < 24; ++corner) {
      const Vec3 n = Load3(&frames.normals[3 * corner]);
      const Vec3 t = Load3(&frames.tangents[4 * corner]);
      const double sign = frames.tangents[4 * corner + 3];
      EXPECT_NEAR(Length(t), 1.0, 1e-12) << corner;
      EXPECT_NEAR(Dot(t, n), 0.0, 1e-12) << corner;
      if (corner == 0) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(frames.tangents[k], computed.tangents[static_cast<std::size_t>(k)]);
        continue;
      }
      const Vec3 want = NormalizedOrSame(RemoveComponent(mapped, n));
      EXPECT_LT(AngleDegrees(t, want), 1e-4) << corner;
      EXPECT_GT(AngleDegrees(t, Load3(&computed.tangents[4 * corner])), 20.0) << corner;
      EXPECT_EQ(sign, (corner < 12 ? 1.0 : -1.0) * c.signFlip) << corner;
    }
  }
}

// Tangents are the file's only when every primitive gives them: one
// primitive without TANGENT leaves the whole mesh to the computed frames. A
// TANGENT that is not four floats is refused.
TEST(MeshFrames, PrimitiveWithoutTangentsMeansComputedFrames) {
  testing::TempDir dir;
  for (int missing = 0; missing < 2; ++missing) {
    GridGltf g;
    g.tangents[missing] = false;
    WriteGrid(g, dir / "grid.gltf");
    Mesh mesh;
    ReadGltf(dir / "grid.gltf", false, 0, mesh);
    EXPECT_TRUE(mesh.cornerTangents.empty()) << missing;
    const CornerFrames frames = MeshCornerFrames(mesh);
    EXPECT_EQ(frames.tangents, ComputeCornerFrames(FrameViewOf(mesh)).tangents) << missing;
  }
  GridGltf vec3;
  vec3.tangentType = TINYGLTF_TYPE_VEC3;
  WriteGrid(vec3, dir / "vec3.gltf");
  Mesh mesh;
  try {
    ReadGltf(dir / "vec3.gltf", false, 0, mesh);
    ADD_FAILURE() << "a three-component TANGENT was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("TANGENT"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace texshift
