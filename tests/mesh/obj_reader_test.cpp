// Our own OBJ reader must give exactly the library's records, or leave the
// text to the library: on texts around each statement and number form, on
// the fuzz seeds and kept regressions, and on generated meshes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "generated_meshes.hpp"
#include "fuzz/fuzz_input.hpp"
#include "mesh/mesh.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ReadText;
using testing::TempDir;

// Compares our reader with the library on `text` in 1, 2, 3 and 7 pieces,
// for the first shape and for every object; returns whether our reader
// took the text each time (or, when it never did, false).
bool ExpectSameAsLibrary(const std::string& text) {
  int took = 0, runs = 0;
  for (const std::size_t pieces : {1, 2, 3, 7}) {
    for (const bool everyObject : {false, true}) {
      SCOPED_TRACE("pieces " + std::to_string(pieces) + (everyObject ? ", every object" : ", first shape"));
      bool direct = false;
      ::testing::internal::CaptureStdout();
      const std::string difference = fuzz::ObjReaderDifference(text, pieces, everyObject, direct);
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(difference, "");
      took += direct ? 1 : 0;
      ++runs;
    }
  }
  EXPECT_TRUE(took == 0 || took == runs) << "taken in " << took << " of " << runs << " runs";
  return took == runs;
}

using testing::Bytes;
using testing::Repeat;

const std::string kTri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n";

TEST(ObjReader, TakesPlainStatementsWithTheLibrarysRecordsAndLeavesTheRest) {
  struct Case {
    const char* name;
    std::string text;
    bool taken;  // whether our reader reads it (else the library does)
  };
  const Case cases[] = {
      {"the four index forms", Repeat(kTri + "f 1 2 3\nf 1/1 2/2 3/3\nf 1//1 2//1 3//1\nf 1/1/1 2/2/1 3/3/1\n", 6),
       true},
      {"relative indices against the counts of the pieces before",
       Repeat(kTri + "f -3/-3/-1 -2/-2/-1 -1/-1/-1\nf -1/-1 -2//-1 -3\n", 8), true},
      {"indices outside the file kept as the library keeps them", Repeat(kTri + "f 9/9/9 -9/-9/-9 1/1/1\n", 4),
       true},
      {"quadrilaterals split along either diagonal",
       Repeat(kTri + "v 1 1 0\nv 3 3 0\nf 1/1 2/2 4/3 3/1\nf 1/1 2/2 5/3 3/3\nf -4 -3 -2 -1\n", 6), true},
      {"CRLF, lone CR, blanks, comments and a last line without an end",
       Repeat("v 0 0 0\r\nv 1 0 0\rv 0 1 0 \t\r\n\r\n \t\n# f 1 2\nvt 0 0\r\nvt 1 0\nvt 0 1\r"
              "\tf  1/1\t2/2 3/3  \r\n",
              6) +
           "f 1 2 3",
       true},
      {"objects, groups, smoothing, skin weights and unknown statements",
       "g\nf 1 2 3\n" + Repeat(kTri + "o a b\nf 1 2 3\ng\ng x y\ns 1\nvw 0 1e30 1\nvp 1 2\nf 3 2 1\ns off\n", 5) +
           "o\n",
       true},
      {"materials and libraries",
       "f 1 2 3\n" + Repeat(kTri + "mtllib a.mtl  b c.mtl\nusemtl red\nf 1 2 3\nusemtl  blue x\n"
                                   "f 1 2 3 1\nusemtl red\ng z\nf 3 2 1\n",
                            4),
       true},
      {"number forms", Repeat("v 1e5 -0 1.\nv 1.5E-3 -2.e+2 0.12345678901234567\nv 123456789012345678 7e-300 1e9999\n"
                              "vt 0.1 0.7\nv 0.000000001 3 4 0.5 0.5 0.5\nf 1/1 2/1 3/1 4/1\n",
                              6),
       true},
      {"no faces at all", "v 1 2 3\nvt 0 0\n# nothing else\n", true},
      {"an empty text", "", true},
      {"NUL at a line start or after the numbers", Repeat(kTri + Bytes("\0f 1 2 3\nv 1 2 3\0 x\nf 1 2 3\n"), 4),
       true},
      {"a plus sign", kTri + "v +1 0 0\nf 1 2 3\n", false},
      {"a leading dot", kTri + "v .5 0 0\nf 1 2 3\n", false},
      {"nan", kTri + "vt nan 0\nf 1 2 3\n", false},
      {"a bare exponent", kTri + "v 1e 0 0\nf 1 2 3\n", false},
      {"hexadecimal", kTri + "vn 0x1p3 0 0\nf 1 2 3\n", false},
      {"trailing letters", kTri + "v 1.5x 0 0\nf 1 2 3\n", false},
      {"a missing coordinate", kTri + "v 1 2\nf 1 2 3\n", false},
      {"a pentagon", kTri + "v 1 1 0\nv 0.5 2 0\nf 1 2 4 5 3\n", false},
      {"two corners", kTri + "f 1 2\n", false},
      {"index zero", kTri + "f 1 2 0\n", false},
      {"a ten-digit index", kTri + "f 1 2 4294967297\n", false},
      {"a malformed corner", kTri + "f 1/ 2 3\n", false},
      {"a quadrilateral naming a vertex read after it", kTri + "f 1 2 3 4\nv 1 1 0\n", false},
      {"a NUL inside a face", kTri + Bytes("f 1 2 3\0 4\n"), false},
      {"lines", kTri + "l 1 2\nf 1 2 3\n", false},
      {"a usemtl without a name", kTri + "usemtl\nf 1 2 3\n", false},
      {"an mtllib with a backslash", kTri + "mtllib a\\ b.mtl\nf 1 2 3\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpectSameAsLibrary(c.text), c.taken);
  }
}

TEST(ObjReader, FillsNormalsAndMaterials) {
  TempDir dir;
  testing::WriteText(dir / "m.obj", "mtllib a.mtl b.mtl\n" + kTri + "vn 1 0 0\n" +
                                        "f 1/1/1 2/2/2 3/3/1\nusemtl blue\nf 1//2 2//2 3//2\n"
                                        "usemtl red\nf 1 2 3\nusemtl blue\nf 1/1 2/2 3/3\n");
  Mesh m;
  m.readMaterials = true;
  ::testing::internal::CaptureStdout();
  m.LoadObj((dir / "m.obj").c_str());
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(m.readDirect);
  EXPECT_EQ(m.nN, 2);
  EXPECT_EQ(m.flatN, (std::vector<double>{0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(m.flatFN, (std::vector<int>{0, 1, 0, 1, 1, 1, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(m.faceMaterial, (std::vector<int>{-1, 0, 1, 0}));
  ASSERT_EQ(m.materials.size(), 2u);
  EXPECT_EQ(m.materials[0].name, "blue");
  EXPECT_EQ(m.materials[1].name, "red");
  EXPECT_EQ(m.materialLibraries, (std::vector<std::string>{"a.mtl", "b.mtl"}));
}

// A file is read in place through a mapping unless its size is a whole
// number of pages (no NUL would follow its last byte): then it is read into
// memory. Both give the same mesh, here with the last line's number running
// to the file's very end.
TEST(ObjReader, FileOfWholePagesReadsAsAnyOther) {
  const std::string body = kTri + "f 1/1/1 2/2/1 3/3/1\nv 0.5 0.5 0.";
  const long page = ::sysconf(_SC_PAGESIZE);
  ASSERT_GT(page, static_cast<long>(body.size() + 4));
  std::vector<Mesh> meshes(2);
  for (int k = 0; k < 2; ++k) {
    TempDir dir;
    // A comment line pads the file to a whole page, or one byte short of it.
    const std::string text = "#" + std::string(static_cast<std::size_t>(page) - body.size() - 2 - k, 'x') + "\n" + body;
    ASSERT_EQ(text.size() + static_cast<std::size_t>(k), static_cast<std::size_t>(page));
    testing::WriteText(dir / "m.obj", text);
    ::testing::internal::CaptureStdout();
    meshes[k].LoadObj((dir / "m.obj").c_str());
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(meshes[k].readDirect);
  }
  EXPECT_EQ(meshes[0].flatV, meshes[1].flatV);
  EXPECT_EQ(meshes[0].flatV.back(), 0.0);
  EXPECT_EQ(meshes[0].flatFN, meshes[1].flatFN);
}

// Every fuzz seed and kept regression, and the generated meshes with and
// without normals; a directory named by TEXSHIFT_PIECES_MESHES adds its OBJ
// files (the benchmark's meshes, say), which our reader must take.
TEST(ObjReader, SeedsRegressionsAndGeneratedMeshesReadAsTheLibraryReadsThem) {
  TempDir dir;
  const std::string command = std::string(TEXSHIFT_SEED_WRITER) + " " + dir.path + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "obj")) files.push_back(entry.path());
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(TEXSHIFT_FUZZ_REGRESSIONS) / "obj")) {
    files.push_back(entry.path());
  }
  const std::vector<std::string> generated = testing::WriteGeneratedObjMeshes(dir.path);
  ASSERT_GT(files.size(), 10u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ExpectSameAsLibrary(ReadText(file));
  }
  for (const std::string& file : generated) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(ExpectSameAsLibrary(ReadText(file)));
  }
}

}  // namespace
}  // namespace texshift
