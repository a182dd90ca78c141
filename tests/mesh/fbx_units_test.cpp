#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "fbx_text.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::FbxGlobals;
using testing::TempDir;
using testing::TestMesh;

// One triangle, no two coordinates alike, with its face normal (in the
// file's own axes) at every corner.
TestMesh Triangle() {
  TestMesh m;
  m.positions = {1, 2, 3, 4, -1, 2, 0, 5, -2};
  m.uv = {0.25f, 0.25f, 0.75f, 0.25f, 0.5f, 0.75f};
  m.indices = {0, 1, 2};
  m.uvIndices = m.indices;
  m.perVertexUv = true;
  return m;
}

std::vector<double> Cross(const double* a, const double* b, const double* c) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

std::vector<float> FaceNormals(const TestMesh& m) {
  const double p[3][3] = {{m.positions[0], m.positions[1], m.positions[2]},
                          {m.positions[3], m.positions[4], m.positions[5]},
                          {m.positions[6], m.positions[7], m.positions[8]}};
  const std::vector<double> n = Cross(p[0], p[1], p[2]);
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  std::vector<float> out;
  for (int corner = 0; corner < 3; ++corner) {
    for (int k = 0; k < 3; ++k) out.push_back(static_cast<float>(n[static_cast<std::size_t>(k)] / length));
  }
  return out;
}

// Each axis set read in metres with +Y up, +Z front, +X right: where the
// file's x, y and z axes land, what the note says, and whether the set is
// left-handed (the face's corners then come in the other order, so the face
// still turns its front to its normals).
TEST(FbxUnits, AxisSettingsAreReadAsGltfAxes) {
  struct Case {
    FbxGlobals globals;
    int image[3][3];  // the file's x, y, z axes in the mesh as read
    const char* note;
  } cases[] = {
      {{100, 1, 1, 2, 1, 0, 1}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, ""},
      {{1, 1, 1, 2, 1, 0, 1}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, "centimetres: read as metres"},
      {{1, 2, 1, 1, -1, 0, 1}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, "centimetres, Z up: read as metres, Y up"},
      {{100, 2, 1, 1, 1, 0, -1}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, "metres, Z up, Y front: read as metres, Y up"},
      {{0.1, 1, 1, 2, 1, 0, -1},
       {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       "millimetres, Y up, left-handed: read as metres, Y up"},
      {{1, 0, 1, 2, 1, 1, -1}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, "centimetres, X up, Z front: read as metres, Y up"},
      {{2.54, 2, -1, 1, 1, 0, 1}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, "inches, -Z up, Y front: read as metres, Y up"},
      {{2.54, 2, 1, 1, -1, 0, -1},
       {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
       "inches, Z up, left-handed: read as metres, Y up"},
  };
  TempDir dir;
  const TestMesh triangle = Triangle();
  const std::vector<float> normals = FaceNormals(triangle);
  for (const Case& c : cases) {
    const std::string path = dir / "axes.fbx";
    testing::WriteText(path, testing::FbxText(triangle, c.globals, normals));
    Mesh mesh;
    ReadMeshFile(path, 0, mesh);
    SCOPED_TRACE(c.note);
    EXPECT_EQ(mesh.conversion, c.note);
    const int (&im)[3][3] = c.image;
    const double det = im[0][0] * (im[1][1] * im[2][2] - im[1][2] * im[2][1]) -
                       im[0][1] * (im[1][0] * im[2][2] - im[1][2] * im[2][0]) +
                       im[0][2] * (im[1][0] * im[2][1] - im[1][1] * im[2][0]);
    const int order[3] = {0, det < 0 ? 2 : 1, det < 0 ? 1 : 2};
    ASSERT_EQ(mesh.nF, 1);
    ASSERT_EQ(mesh.nN, 3);
    const double metres = c.globals.unitCentimetres / 100;
    for (int corner = 0; corner < 3; ++corner) {
      const float* p = &triangle.positions[3 * static_cast<std::size_t>(order[corner])];
      const double* got = FaceCorner(mesh, 0, corner);
      for (int k = 0; k < 3; ++k) {
        const double want = metres * (p[0] * im[0][k] + p[1] * im[1][k] + p[2] * im[2][k]);
        EXPECT_NEAR(got[k], want, 1e-6 * metres) << "corner " << corner << " axis " << k;
      }
    }
    // The normals come round with the axes, and the face (its corners' turn)
    // still faces them.
    const std::vector<double> face = Cross(FaceCorner(mesh, 0, 0), FaceCorner(mesh, 0, 1), FaceCorner(mesh, 0, 2));
    for (int corner = 0; corner < 3; ++corner) {
      const double* n = &mesh.flatN[3 * static_cast<std::size_t>(mesh.flatFN[static_cast<std::size_t>(corner)])];
      for (int k = 0; k < 3; ++k) {
        const double want = normals[0] * im[0][k] + normals[1] * im[1][k] + normals[2] * im[2][k];
        EXPECT_NEAR(n[k], want, 1e-6);
      }
      EXPECT_GT(n[0] * face[0] + n[1] * face[1] + n[2] * face[2], 0.0);
    }
  }
}

// Settings that name no unit or axis set are refused with a reason naming
// them, rather than read in some guessed frame.
TEST(FbxUnits, SettingsWithoutMeaningAreRefused) {
  struct Case {
    FbxGlobals globals;
    const char* reason;
  } cases[] = {
      {{-2, 1, 1, 2, 1, 0, 1}, "UnitScaleFactor -2 is not a length"},
      {{0, 1, 1, 2, 1, 0, 1}, "UnitScaleFactor must be non-zero"},  // the library's own refusal
      {{1, 3, 1, 2, 1, 0, 1}, "UpAxis 3 is not an axis"},
      {{1, 1, 1, 1, 1, 0, 1}, "UpAxis 1, FrontAxis 1 and CoordAxis 0 name one axis twice"},
      {{1, 1, 1, 2, 0, 0, 1}, "FrontAxisSign 0 is not a sign"},
      {{1, 2, 1, 1, -1, 0, 2}, "CoordAxisSign 2 is not a sign"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir / "bad.fbx";
    testing::WriteText(path, testing::FbxText(Triangle(), c.globals));
    Mesh mesh;
    try {
      ReadMeshFile(path, 0, mesh);
      ADD_FAILURE() << c.reason << ": read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace texshift
