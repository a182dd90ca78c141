/*
 * Writes small OBJ texts to temporary files, loads them, and checks the resulting counts,
 * zero-based flat arrays and matrices. Further tests pin which meshes ValidateMesh refuses and the
 * exact messages it throws. Loading prints to stdout, so the tests capture it around each load.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "mesh/mesh.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::TempDir;
using testing::WriteText;

Mesh LoadFromText(const std::string& text) {
  TempDir dir;
  WriteText(dir / "m.obj", text);
  Mesh mesh;
  ::testing::internal::CaptureStdout();
  try {
    mesh.LoadObj((dir / "m.obj").c_str());
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    // The capture has to end before the exception leaves, because GoogleTest allows one stdout
    // capture at a time and the next load would start a second.
    throw;
  }
  ::testing::internal::GetCapturedStdout();
  return mesh;
}

// The matrices and the flat arrays hold the same data, the flat ones row by row: V(2, 1) is
// flatV[7]. A failed ASSERT leaves only this helper, and it keeps the loops from reading rows that
// do not exist.
void ExpectMatricesMatchFlat(const Mesh& m) {
  ASSERT_EQ(m.V.rows(), m.nV);
  ASSERT_EQ(m.TC.rows(), m.nTC);
  ASSERT_EQ(m.F.rows(), m.nF);
  ASSERT_EQ(m.FTC.rows(), m.nF);
  for (int r = 0; r < m.nV; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m.V(r, c), m.flatV[3 * r + c]);
  for (int r = 0; r < m.nTC; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(m.TC(r, c), m.flatTC[2 * r + c]);
  for (int r = 0; r < m.nF; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(m.F(r, c), m.flatF[3 * r + c]);
      EXPECT_EQ(m.FTC(r, c), m.flatFTC[3 * r + c]);
    }
}

TEST(MeshLoad, QuadBecomesTwoTrianglesAndLogsSevenLines) {
  TempDir dir;
  WriteText(dir / "quad.obj",
            "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
            "f 1/1 2/2 3/3 4/4\n");
  Mesh m;
  ::testing::internal::CaptureStdout();
  m.LoadObj((dir / "quad.obj").c_str());
  const std::string log = ::testing::internal::GetCapturedStdout();
  const std::string name = dir / "quad.obj";
  EXPECT_EQ(log, "LoadObj " + name + "\nLoad Vertex " + name +
                     "\nV:4 3\nF:2 3\nTC:4 2\nFTC:2 3\nDone!\n");
  EXPECT_EQ(m.nF, 2);
  ExpectMatricesMatchFlat(m);
  // The library picks the diagonal; both triangles use only the quad's
  // corners, together all four, and the texcoords follow the corners.
  std::set<int> used(m.flatF.begin(), m.flatF.end());
  EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3}));
  // The face text pairs each vertex with the texcoord of the same number, so the two index arrays
  // must be equal whichever diagonal is chosen.
  EXPECT_EQ(m.flatFTC, m.flatF);
  EXPECT_NO_THROW(ValidateMesh(m, true));
}

TEST(MeshLoad, OnlyFirstGroupsFacesButAllVerticesAndTexcoords) {
  // Faces of the second group are dropped, yet its three vertices and one texcoord still count: 3
  // + 3 = 6 and 3 + 1 = 4.
  const Mesh m = LoadFromText(
      "g first\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n"
      "g second\nv 5 5 5\nv 6 5 5\nv 5 6 5\nvt 0.5 0.5\nf 4/4 5/4 6/4\nf 4/1 5/2 6/3\n");
  EXPECT_EQ(m.nV, 6);
  EXPECT_EQ(m.nTC, 4);
  EXPECT_EQ(m.nF, 1);
  EXPECT_EQ(m.flatF, (std::vector<int>{0, 1, 2}));
  ExpectMatricesMatchFlat(m);
}

TEST(MeshLoad, RelativeAndAbsoluteIndicesBecomeZeroBased) {
  // Negative indices count back from the latest element, so with three vertices -3 becomes 0 and
  // -1 becomes 2. In the second face 3/1 becomes vertex 2 with texcoord 0.
  const Mesh m = LoadFromText(
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
      "f -3/-3 -2/-2 -1/-1\nf 3/1 1/2 2/3\n");
  EXPECT_EQ(m.flatF, (std::vector<int>{0, 1, 2, 2, 0, 1}));
  EXPECT_EQ(m.flatFTC, (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

TEST(MeshLoad, CornersWithoutTexcoordsStoreMinusOne) {
  const Mesh m = LoadFromText(
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\n"
      "f 1 2 3\nf 1//1 2//1 3//1\n");
  // Both spellings, "1" and "1//1", leave the texcoord out, giving -1 for all six corners. Loading
  // accepts that; validation with true does not.
  EXPECT_EQ(m.flatFTC, (std::vector<int>(6, -1)));
  EXPECT_EQ(m.FTC(1, 2), -1);
  EXPECT_THROW(ValidateMesh(m, true), std::runtime_error);
}

TEST(MeshLoad, TexcoordsOutsideUnitSquareUnchangedAndPositionsWidenedFromFloat) {
  const Mesh m = LoadFromText(
      "v 0.1 0 0\nv 1 0 0\nv 0 1 0\nvt -0.25 1.75\nvt 3 -2\nvt 0 1\nf 1/1 2/2 3/3\n");
  EXPECT_EQ(m.flatTC, (std::vector<double>{-0.25, 1.75, 3, -2, 0, 1}));
  // The nearest float to 0.1 differs from the nearest double, so comparing with plain 0.1 would
  // fail. The UVs above are exact in both types.
  EXPECT_EQ(m.flatV[0], static_cast<double>(0.1f));
}

TEST(MeshLoad, LinesOnlyFirstShapeHasNoFaces) {
  // The line element is enough to make a shape, so loading succeeds with zero faces, whereas
  // vertices alone throw in the next test.
  const Mesh m = LoadFromText("v 0 0 0\nv 1 0 0\nl 1 2\n");
  EXPECT_EQ(m.nF, 0);
  EXPECT_EQ(m.F.rows(), 0);
  EXPECT_EQ(m.F.cols(), 3);
  EXPECT_NO_THROW(ValidateMesh(m, false));
  EXPECT_THROW(ValidateMesh(m, true), std::runtime_error);
}

TEST(MeshLoad, UnreadableOrShapelessFilesThrow) {
  Mesh missing;
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(missing.LoadObj("/nonexistent/texshift/none.obj"), std::runtime_error);
  ::testing::internal::GetCapturedStdout();
  // LoadFromText does its own capturing, so the capture above must already be closed here.
  EXPECT_THROW(LoadFromText(""), std::runtime_error);
  EXPECT_THROW(LoadFromText("v 0 0 0\nv 1 0 0\n"), std::runtime_error);
}

TEST(MeshValidate, RefusesIndicesOutsideTheArrays) {
  struct Case {
    const char* name;
    std::vector<int> F, FTC;
    const char* message;
  };
  // Ranges are half open: with three vertices, index 3 is the first one refused. A texcoord index
  // of -1 has its own message, while -7 is reported as out of range.
  const Case cases[] = {
      {"vertex too large", {0, 1, 3}, {0, 1, 2}, "face 0 corner 2: vertex index 3 outside [0, 3)"},
      {"vertex negative", {0, -1, 2}, {0, 1, 2}, "face 0 corner 1: vertex index -1 outside [0, 3)"},
      {"texcoord too large", {0, 1, 2}, {0, 5, 2}, "face 0 corner 1: texture coordinate index 5 outside [0, 3)"},
      {"texcoord missing", {0, 1, 2}, {-1, 1, 2}, "face 0 corner 0: no texture coordinate"},
      {"texcoord negative", {0, 1, 2}, {0, 1, -7}, "face 0 corner 2: texture coordinate index -7 outside [0, 3)"},
  };
  for (const Case& c : cases) {
    // Only the counts and index arrays are filled in; the position and texcoord arrays stay empty,
    // as the expected messages depend on indices and counts alone.
    Mesh m;
    m.nV = 3;
    m.nTC = 3;
    m.nF = 1;
    m.flatF = c.F;
    m.flatFTC = c.FTC;
    try {
      ValidateMesh(m, true);
      // Without this line a mesh that passes validation would let the case succeed silently.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace texshift
