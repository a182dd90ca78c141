/*
 * Loads small OBJ texts through Mesh::LoadObj and checks the resulting index and coordinate
 * arrays, the log and the error messages. Most cases go through one helper that writes the text to
 * a temporary file and returns the mesh or lets the exception pass. A loaded mesh holds its data
 * twice, as flat arrays and as matrices, and a second helper checks that they agree. ValidateMesh
 * is tested on loaded meshes and on index arrays filled in by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "mesh/mesh.hpp"
#include "example/example.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::TempDir;
using testing::WriteText;

// The folder lasts only for this call, so the returned mesh must not need its file again.
Mesh LoadFromText(const std::string& text, bool everyObject = false) {
  TempDir dir;
  WriteText(dir / "m.obj", text);
  Mesh mesh;
  mesh.everyObject = everyObject;
  ::testing::internal::CaptureStdout();
  // GoogleTest allows one stdout capture at a time. The capture therefore has to end on the
  // throwing path too, or the next CaptureStdout would abort the run.
  try {
    mesh.LoadObj((dir / "m.obj").c_str());
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
  ::testing::internal::GetCapturedStdout();
  return mesh;
}

// The flat arrays are row by row: entry (r, c) of a three-column matrix is at 3 * r + c, of TC at
// 2 * r + c. The row counts are asserted first because the loops index by nV, nTC and nF.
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
  // The whole log is compared, so an added, missing or reordered line fails the test.
  EXPECT_EQ(log, "LoadObj " + name + "\nLoad Vertex " + name +
                     "\nV:4 3\nF:2 3\nTC:4 2\nFTC:2 3\nDone!\n");
  EXPECT_EQ(m.nF, 2);
  ExpectMatricesMatchFlat(m);
  // The library picks the diagonal; both triangles use only the quad's
  // corners, together all four, and the texcoords follow the corners.
  std::set<int> used(m.flatF.begin(), m.flatF.end());
  EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3}));
  // Holds because each corner in the file uses the same number for position and texture
  // coordinate.
  EXPECT_EQ(m.flatFTC, m.flatF);
  EXPECT_NO_THROW(ValidateMesh(m, true));
}

TEST(MeshLoad, OnlyFirstGroupsFacesButAllVerticesAndTexcoords) {
  const Mesh m = LoadFromText(
      "g first\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n"
      "g second\nv 5 5 5\nv 6 5 5\nv 5 6 5\nvt 0.5 0.5\nf 4/4 5/4 6/4\nf 4/1 5/2 6/3\n");
  // Vertices and texture coordinates are counted over the whole file, since indices number them
  // across groups. Only the second group's two faces are left out.
  EXPECT_EQ(m.nV, 6);
  EXPECT_EQ(m.nTC, 4);
  EXPECT_EQ(m.nF, 1);
  EXPECT_EQ(m.flatF, (std::vector<int>{0, 1, 2}));
  ExpectMatricesMatchFlat(m);
}

// Every object and group, in file order, as one object would give them; in
// a file large enough to be parsed in pieces too.
TEST(MeshLoad, EveryObjectTakesEveryGroupsFacesInFileOrder) {
  const Mesh m = LoadFromText(
      "g first\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n"
      "o second\nv 5 5 5\nv 6 5 5\nv 5 6 5\nvt 0.5 0.5\nf 4/4 5/4 6/4\ng third\nf 4/1 5/2 6/3 1/1\n",
      true);
  EXPECT_EQ(m.nF, 4);
  // The last face, `4/1 5/2 6/3 1/1`, is a quad and splits from its first corner into (3, 4, 5)
  // and (3, 5, 0). Its texture indices split the same way, into (0, 1, 2) and (0, 2, 0).
  EXPECT_EQ(m.flatF, (std::vector<int>{0, 1, 2, 3, 4, 5, 3, 4, 5, 3, 5, 0}));
  EXPECT_EQ(m.flatFTC, (std::vector<int>{0, 1, 2, 3, 3, 3, 0, 1, 2, 0, 2, 0}));
  ExpectMatricesMatchFlat(m);

  // Three objects cut out of a file of some megabytes: the same records as
  // the file without the cuts.
  TempDir dir;
  example::WriteObj(example::MakeTorus(300, 200, example::Layout::Charts, false), dir / "whole.obj", true);
  const std::string whole = testing::ReadText(dir / "whole.obj");
  std::string cut;
  std::size_t faces = 0;
  // Copies the file line by line. The walk needs a newline at the end of every line, the last
  // included, since `at` moves on from the newline found.
  for (std::size_t at = 0; at < whole.size();) {
    const std::size_t end = whole.find('\n', at);
    const std::string line = whole.substr(at, end - at + 1);
    // rfind with position 0 tests for a prefix. The count is compared before this face is added,
    // so the first two objects hold 40000 faces each and the third holds the rest.
    if (line.rfind("f ", 0) == 0 && (faces == 40000 || faces == 80000)) cut += "o part" + std::to_string(faces) + "\n";
    faces += line.rfind("f ", 0) == 0 ? 1 : 0;
    cut += line;
    at = end + 1;
  }
  // An `o` line adds no vertex, so the face indices mean the same in both texts and the arrays can
  // be compared directly.
  const Mesh one = LoadFromText(whole, true), three = LoadFromText(cut, true);
  // Read by our own reader, which counts the shapes the library would make.
  EXPECT_TRUE(three.readDirect);
  EXPECT_EQ(three.shapeTriangles.size(), 3u);
  EXPECT_EQ(three.nF, one.nF);
  EXPECT_TRUE(three.flatF == one.flatF);
  EXPECT_TRUE(three.flatFTC == one.flatFTC);
}

TEST(MeshLoad, RelativeAndAbsoluteIndicesBecomeZeroBased) {
  const Mesh m = LoadFromText(
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
      "f -3/-3 -2/-2 -1/-1\nf 3/1 1/2 2/3\n");
  // A negative index counts back from the records read so far: with three vertices, -3 is the
  // first and becomes 0. A positive one only loses 1, so 3/1 becomes 2 and 0.
  EXPECT_EQ(m.flatF, (std::vector<int>{0, 1, 2, 2, 0, 1}));
  EXPECT_EQ(m.flatFTC, (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

TEST(MeshLoad, CornersWithoutTexcoordsStoreMinusOne) {
  const Mesh m = LoadFromText(
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\n"
      "f 1 2 3\nf 1//1 2//1 3//1\n");
  // Both ways of leaving the coordinate out, `1` and `1//1`, give -1 at all six corners, and the
  // matrix carries the same value.
  EXPECT_EQ(m.flatFTC, (std::vector<int>(6, -1)));
  EXPECT_EQ(m.FTC(1, 2), -1);
  EXPECT_THROW(ValidateMesh(m, true), std::runtime_error);
}

TEST(MeshLoad, TexcoordsOutsideUnitSquareUnchangedAndPositionsWidenedFromFloat) {
  const Mesh m = LoadFromText(
      "v 0.1 0 0\nv 1 0 0\nv 0 1 0\nvt -0.25 1.75\nvt 3 -2\nvt 0 1\nf 1/1 2/2 3/3\n");
  EXPECT_EQ(m.flatTC, (std::vector<double>{-0.25, 1.75, 3, -2, 0, 1}));
  // The value passes through a float, so it is the double nearest to nothing but 0.1f itself,
  // about 0.1000000015.
  EXPECT_EQ(m.flatV[0], static_cast<double>(0.1f));
}

TEST(MeshLoad, LinesOnlyFirstShapeHasNoFaces) {
  // The `l` line makes a shape, so the load succeeds with no triangles. F still has its three
  // columns, and the mesh is valid only while texture coordinates are not required.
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
  EXPECT_THROW(LoadFromText(""), std::runtime_error);
  // Vertices alone make no shape, so this is refused like the empty file, unlike the lines-only
  // file above.
  EXPECT_THROW(LoadFromText("v 0 0 0\nv 1 0 0\n"), std::runtime_error);
}

// A convex polygon of `corners` corners on the unit circle, as one face.
std::string Polygon(int corners) {
  std::string text = "vt 0 0\n";
  std::string face = "f";
  for (int i = 0; i < corners; ++i) {
    const double a = 6.283185307179586 * i / corners;
    text += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
    face += " " + std::to_string(i + 1) + "/1";
  }
  return text + face + "\n";
}

TEST(MeshLoad, ReaderGuardsRefuseOrNeutraliseHostileLines) {
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // expected reason, or nullptr when the file loads
    int faces;          // triangles when it loads
  };
  const Case cases[] = {
      // The library would convert these joint numbers to int: undefined.
      {"skin weights with huge joints", tri + "vw 0 1e30 0.5 -1e300 0.5\n  vw\t1 inf 1\nf 1/1 2/2 3/3\n",
       nullptr, 1},
      {"polygon at the corner limit", Polygon(1024), nullptr, 1022},
      {"polygon beyond the corner limit", Polygon(1025),
       "line 1027: a face of 1025 corners, more than the 1024 this tool triangulates", 0},
      // Line numbers count "\r\n" as one break and a lone "\r" as one.
      {"long face after mixed line ends", "# a\r\n# b\r# c\n" + Polygon(2000),
       "line 2005: a face of 2000 corners", 0},
      {"mtllib naming a device", tri + "mtllib /dev/zero\nusemtl x\nf 1/1 2/2 3/3\n", nullptr, 1},
      {"face index zero", tri + "f 1/1 2/2 0/3\n", "Failed parse `f' line(e.g. zero value for face index. line 7.)", 0},
      {"quad with a vertex beyond the file", tri + "f 1/1 2/2 3/3 8/1\n",
       "a polygon has a vertex index outside the file's 3 vertices", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const Mesh m = LoadFromText(c.text);
      // Reports a file that loaded although the case expects a refusal.
      EXPECT_EQ(c.error, nullptr) << "loaded";
      EXPECT_EQ(m.nF, c.faces);
      EXPECT_NO_THROW(ValidateMesh(m, true));
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      // Only the start of the message has to match, so a case may give just its first words.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

TEST(MeshValidate, RefusesIndicesOutsideTheArrays) {
  struct Case {
    const char* name;
    std::vector<int> F, FTC;
    const char* message;
  };
  // -1 is the mark for a missing texture coordinate and has its own message; any other negative
  // value is reported as out of range. A vertex index has no such mark, so -1 is out of range
  // there.
  const Case cases[] = {
      {"vertex too large", {0, 1, 3}, {0, 1, 2}, "face 0 corner 2: vertex index 3 outside [0, 3)"},
      {"vertex negative", {0, -1, 2}, {0, 1, 2}, "face 0 corner 1: vertex index -1 outside [0, 3)"},
      {"texcoord too large", {0, 1, 2}, {0, 5, 2}, "face 0 corner 1: texture coordinate index 5 outside [0, 3)"},
      {"texcoord missing", {0, 1, 2}, {-1, 1, 2}, "face 0 corner 0: no texture coordinate"},
      {"texcoord negative", {0, 1, 2}, {0, 1, -7}, "face 0 corner 2: texture coordinate index -7 outside [0, 3)"},
  };
  for (const Case& c : cases) {
    Mesh m;
    // Only the counts and index arrays are filled in. The range in each message, [0, 3), comes
    // from these counts.
    m.nV = 3;
    m.nTC = 3;
    m.nF = 1;
    m.flatF = c.F;
    m.flatFTC = c.FTC;
    try {
      ValidateMesh(m, true);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace texshift
