// The materials an OBJ file names (usemtl, mtllib) and the MTL files that
// give their textures.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "mesh/mesh.hpp"
#include "mesh/mtl_file.hpp"
#include "test_support.hpp"
#include "thread_count.hpp"

namespace texshift {
namespace {

using testing::TempDir;
using testing::WriteText;

// Sets both flags before LoadObj, because the load acts on them. readMaterials fills the three
// material lists, and everyObject keeps the faces that follow an `o` line, so the cases below can
// put one `usemtl` over two objects. The capture only keeps the load's log out of the test output.
Mesh LoadWithMaterials(const std::string& path) {
  Mesh mesh;
  mesh.everyObject = true;
  mesh.readMaterials = true;
  ::testing::internal::CaptureStdout();
  mesh.LoadObj(path.c_str());
  ::testing::internal::GetCapturedStdout();
  return mesh;
}

std::vector<std::string> Names(const Mesh& mesh) {
  std::vector<std::string> names;
  for (const MeshMaterial& m : mesh.materials) names.push_back(m.name);
  return names;
}

// Five positions and five texture coordinates, numbered alike, so a corner in a body is i/i for i
// from 1 to 5. The fifth lies above the square, which makes `1 2 3 5 4` a convex pentagon. The
// text ends in a newline, so a body appended to it starts on a line of its own.
const char* const kVertices =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 1.5 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 1\n";

struct MaterialCase {
  const char* name;
  std::string body;                   // after the vertices
  std::vector<std::string> names;     // materials in order of first use
  // One index into `names` per triangle, counted after polygons are split, with -1 for a triangle
  // that has no material. A quad under a and a pentagon under b give {0, 0, 1, 1, 1}. A file
  // without any usemtl leaves the list empty instead of filling it with -1.
  std::vector<std::int32_t> faces;    // faceMaterial
  std::vector<std::string> libraries;
};

TEST(ObjMaterials, FacesTakeTheMaterialOfTheLastUsemtlBeforeThem) {
  const std::vector<MaterialCase> cases = {
      {"none", "f 1/1 2/2 3/3\n", {}, {}, {}},
      {"before the first usemtl", "f 1/1 2/2 3/3\nusemtl a\nf 1/1 3/3 4/4\n", {"a"}, {-1, 0}, {}},
      {"quad and pentagon keep theirs on every triangle",
       "usemtl a\nf 1/1 2/2 3/3 4/4\nusemtl b\nf 1/1 2/2 3/3 5/5 4/4\n", {"a", "b"}, {0, 0, 1, 1, 1}, {}},
      {"s lines change nothing", "usemtl a\ns 1\nf 1/1 2/2 3/3\ns off\nusemtl b\ns 4\nf 1/1 3/3 4/4\n",
       {"a", "b"}, {0, 1}, {}},
      {"a name used again keeps its index",
       "usemtl b\nf 1/1 2/2 3/3\nusemtl a\nf 1/1 3/3 4/4\nusemtl b\nf 2/2 3/3 4/4\n", {"b", "a"}, {0, 1, 0}, {}},
      {"usemtl without a name ends the material", "usemtl a\nf 1/1 2/2 3/3\nusemtl\nf 1/1 3/3 4/4\n", {"a"},
       {0, -1}, {}},
      {"groups and objects do not end it", "usemtl a\ng g1\nf 1/1 2/2 3/3\no o2\nf 1/1 3/3 4/4\n", {"a"}, {0, 0}, {}},
      {"mtllib names split at blanks", "mtllib one.mtl\r\nmtllib  two.mtl three.mtl  \nusemtl a\r\nf 1/1 2/2 3/3\n",
       {"a"}, {0}, {"one.mtl", "two.mtl", "three.mtl"}},
  };
  for (const MaterialCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each case gets its own folder, so the same file name can be used again without one case
    // seeing another's file.
    WriteText(dir / "m.obj", kVertices + c.body);
    const Mesh mesh = LoadWithMaterials(dir / "m.obj");
    EXPECT_EQ(Names(mesh), c.names);
    EXPECT_EQ(mesh.faceMaterial, c.faces);
    EXPECT_EQ(mesh.materialLibraries, c.libraries);
  }
}

// A file large enough to be parsed in pieces on several threads: the join
// must carry each piece's material from the pieces before it.
TEST(ObjMaterials, ParseInPiecesGivesEachFaceItsMaterial) {
  std::string text = kVertices;
  std::vector<std::int32_t> expected;
  // Each block adds nine triangles, three times a triangle and a quad, which is 360000 in all. The
  // `s` lines between the faces must leave the current material alone.
  for (int block = 0; block < 40000; ++block) {
    // Gives 0, 2, 4, 1, 3 and then repeats, so two neighbouring blocks never share a material. A
    // piece that starts with the wrong one would therefore show up in faceMaterial.
    const int m = (block * 7) % 5;
    text += "usemtl m" + std::to_string(m) + "\n";
    for (int k = 0; k < 3; ++k) {
      text += "s " + std::to_string(k) + "\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4 5/5\n";
      // One entry for the triangle and two for the quad.
      expected.insert(expected.end(), {m, m, m});
    }
  }
  TempDir dir;
  WriteText(dir / "m.obj", text);
  // Has to come before the load, and stays in force until the end of the test.
  testing::ThreadCountGuard threads(4);
  const Mesh mesh = LoadWithMaterials(dir / "m.obj");
  // m0, m2, m4, m1, m3 in order of first use: indices follow it.
  const std::vector<std::int32_t> index = {0, 3, 1, 4, 2};
  // Turns the digit in a name into that name's place in order of first use: m1 is the fourth name
  // met, so 1 becomes 3.
  for (std::int32_t& m : expected) m = index[static_cast<std::size_t>(m)];
  EXPECT_EQ(Names(mesh), (std::vector<std::string>{"m0", "m2", "m4", "m1", "m3"}));
  EXPECT_EQ(mesh.faceMaterial, expected);
}

// Here readMaterials keeps its default, so the load passes over `mtllib` and `usemtl` and leaves
// all three lists empty, while the face itself is still valid input.
TEST(ObjMaterials, TheEightArgumentFormReadsNone) {
  TempDir dir;
  WriteText(dir / "m.obj", std::string(kVertices) + "mtllib x.mtl\nusemtl a\nf 1/1 2/2 3/3\n");
  Mesh mesh;
  ::testing::internal::CaptureStdout();
  mesh.LoadObj((dir / "m.obj").c_str());
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(mesh.materials.empty());
  EXPECT_TRUE(mesh.faceMaterial.empty());
  EXPECT_TRUE(mesh.materialLibraries.empty());
}

struct StatementCase {
  const char* line;
  std::string path;      // relative to the MTL file's folder; empty: no texture
  std::vector<std::string> warnings;
  WrapMode wrap = WrapMode::Repeat;  // both axes; -clamp on holds them at the edge
};

TEST(MtlFile, StatementOptionsAreSkippedAndThoseThatChangeTheLookupWarned) {
  const std::vector<StatementCase> cases = {
      {"map_Kd a.png", "a.png", {}},
      {"map_Kd -bm 1.0 -s 1 1 1 -o 0 0 a.png", "a.png", {}},
      {"map_Kd -s 2 2 a.png", "a.png", {"map_Kd option -s ignored"}},
      {"map_Kd -o 0.5 -t 0 0 0.1 -clamp on -mm 0.1 2 a.png", "a.png",
       {"map_Kd option -o ignored", "map_Kd option -t ignored", "map_Kd option -mm ignored"},
       WrapMode::ClampToEdge},
      {"map_Kd -clamp ON a.png", "a.png", {}, WrapMode::ClampToEdge},
      {"map_Kd -blendu off -clamp off -imfchan r a b.png", "a b.png", {"map_Kd option -imfchan ignored"}},
      {"map_kd  sub\\dir\\c d.png  ", "sub/dir/c d.png", {}},
      {"map_Ks a.png", "", {}},  // not asked for
  };
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    WriteText(dir / "m.mtl", std::string("newmtl other\nmap_Kd no.png\nnewmtl mat\n") + c.line + "\r\n");
    std::vector<MeshMaterial> materials = {MeshMaterial{"mat", {}}};
    std::vector<std::string> warnings;
    ReadMtlFile(dir / "m.mtl", {"map_Kd"}, dir.path + "/", materials, warnings);
    EXPECT_EQ(warnings, c.warnings);
    if (c.path.empty()) {
      EXPECT_TRUE(materials[0].textures.empty());
    } else {
      ASSERT_EQ(materials[0].textures.size(), 1u);
      EXPECT_EQ(materials[0].textures[0].path, dir / c.path);
      EXPECT_EQ(materials[0].textures[0].wrap, (WrapModes{c.wrap, c.wrap}));
    }
  }
}

TEST(MtlFile, AbsolutePathsAndBumpStatements) {
  TempDir dir;
  // One byte is enough: the lookup needs the file to exist, not to be an image.
  WriteText(dir / "beside.png", "x");
  WriteText(dir / "m.mtl", "newmtl a\nbump /gone/away/beside.png\nmap_Bump /gone/away/missing.png\nnorm n.png\n");
  std::vector<MeshMaterial> materials = {MeshMaterial{"a", {}}};
  std::vector<std::string> warnings;
  // Asking for `map_bump` also accepts plain `bump`, which is why two requested statements yield
  // three textures.
  ReadMtlFile(dir / "m.mtl", {"map_bump", "norm"}, dir.path + "/", materials, warnings);
  ASSERT_EQ(materials[0].textures.size(), 3u);
  // Found by its file name beside the mesh; kept as written when not there either.
  EXPECT_EQ(materials[0].textures[0].path, dir / "beside.png");
  EXPECT_EQ(materials[0].textures[0].kind, "bump");
  EXPECT_EQ(materials[0].textures[1].path, "/gone/away/missing.png");
  EXPECT_EQ(materials[0].textures[2].kind, "norm");
  EXPECT_THROW(ReadMtlFile(dir / "none.mtl", {"map_Kd"}, "", materials, warnings), std::runtime_error);
}

// Factor statements fill the material's factors: one number stands for a
// colour's three, Tr is 1 − d, the last statement counts, and a statement
// whose values are not numbers (or not finite, or of another form) leaves
// the factor unset; another material's statements do not reach it.
TEST(MtlFile, FactorStatements) {
  TempDir dir;
  WriteText(dir / "m.mtl",
            "newmtl other\nKd 0.9 0.9 0.9\nNs 7\n"
            "newmtl mat\nKd 0.5\nKs 0.1 0.2 0.3\nKe spectral e.rfl\nNs 10\nNs 20\nd 0.5\nTr 0.25\nPr x\nPm inf\r\n");
  std::vector<MeshMaterial> materials = {MeshMaterial{"mat", {}}};
  std::vector<std::string> warnings;
  ReadMtlFile(dir / "m.mtl", {"map_Kd"}, dir.path + "/", materials, warnings);
  const MaterialFactors& f = materials[0].factors;
  EXPECT_EQ(f.baseColor, (std::array<double, 3>{0.5, 0.5, 0.5}));
  EXPECT_EQ(f.specular, (std::array<double, 3>{0.1, 0.2, 0.3}));
  EXPECT_FALSE(f.emissive.has_value());
  EXPECT_EQ(f.shininess, 20.0);
  EXPECT_EQ(f.opacity, 0.75);
  EXPECT_FALSE(f.roughness.has_value());
  EXPECT_FALSE(f.metallic.has_value());
}

TEST(MtlFile, LibraryNamesWithBlanks) {
  TempDir dir;
  WriteText(dir / "a b.mtl", "");
  Mesh mesh;
  // The first entry names an existing file, blank included, and is taken whole. The second is
  // split at its plain blank, while the backslash keeps `y z.mtl` together. The third repeats
  // x.mtl, which is listed once. Neither x.mtl nor `y z.mtl` exists, yet both are returned.
  mesh.materialLibraries = {"a b.mtl", "x.mtl y\\ z.mtl", "x.mtl"};
  const std::string obj = dir / "m.obj";
  EXPECT_EQ(MaterialLibraryFiles(mesh, obj),
            (std::vector<std::string>{dir / "a b.mtl", dir / "x.mtl", dir / "y z.mtl"}));
}

}  // namespace
}  // namespace texshift
