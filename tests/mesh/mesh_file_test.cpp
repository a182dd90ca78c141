/*
 * Checks that glTF, GLB, PLY and FBX files load into the same Mesh data as an OBJ file, and that
 * unusable input is refused with a useful message. The tests write their own inputs into a
 * temporary folder, from a shared unit square, a hand-built glTF triangle or literal text, then
 * load them through ReadMeshFile. Loading and validation are separate steps: a mesh can be read
 * without complaint and still be turned down by RequireTextureCoordinates or ValidateMesh. Meshes
 * are compared corner by corner, so a format may number its vertices in its own way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/cexport.h>
#include <assimp/scene.h>
#include <sys/stat.h>

#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "mesh_formats.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::MeshForm;
using testing::TempDir;
using testing::TestMesh;

// Two triangles of a unit square at z = 1, UVs on a 2^-16 grid.
TestMesh Square() {
  TestMesh m;
  m.positions = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  // Each value is a multiple of 1/8, so a float holds it exactly and flipping v loses nothing: 1 -
  // 0.875 is exactly 0.125. This is what lets the tests compare with EXPECT_EQ instead of a
  // tolerance.
  m.uv = {0.125f, 0.25f, 0.75f, 0.25f, 0.75f, 0.875f, 0.125f, 0.875f};
  m.indices = {0, 1, 2, 0, 2, 3};
  m.uvIndices = m.indices;
  m.perVertexUv = true;
  return m;
}

// Each face corner's position and texture coordinate, in face order.
struct Corners {
  std::vector<double> xyz, uv;
};
// Follows the position and texture indices of each corner, which removes the vertex numbering from
// the comparison. Both index arrays are read at the same i, so each corner needs a valid texture
// index; Read validates the mesh before its result gets here.
Corners CornersOf(const Mesh& m) {
  Corners c;
  for (std::size_t i = 0; i < m.flatF.size(); ++i) {
    for (int k = 0; k < 3; ++k) c.xyz.push_back(m.flatV[3 * static_cast<std::size_t>(m.flatF[i]) + k]);
    for (int k = 0; k < 2; ++k) c.uv.push_back(m.flatTC[2 * static_cast<std::size_t>(m.flatFTC[i]) + k]);
  }
  return c;
}

// Loads and validates in one go. Either step may throw, which fails the calling test, so the tests
// of bad input call ReadMeshFile directly.
Mesh Read(const std::string& path, int uvSet = 0) {
  Mesh m;
  ReadMeshFile(path, uvSet, m);
  ValidateMesh(m, true);
  return m;
}

// Every form gives the faces, corners and texture coordinates of the OBJ
// file, bit for bit, and matrices of the same shapes.
TEST(MeshFile, EveryFormReadsTheSameCornersAsObj) {
  TempDir dir;
  const TestMesh square = Square();
  testing::WriteMesh(square, MeshForm::Obj, dir / "square.obj");
  Mesh obj;
  obj.everyObject = true;
  obj.LoadObj((dir / "square.obj").c_str());
  const Corners want = CornersOf(obj);
  for (MeshForm form : {MeshForm::GltfExternal, MeshForm::GltfEmbedded, MeshForm::Glb, MeshForm::PlyAscii,
                        MeshForm::PlyBinary, MeshForm::PlyAsciiFaceUv, MeshForm::PlyBinaryFaceUv, MeshForm::Fbx}) {
    // The form's number goes into the name because several forms can share an extension, such as
    // the ASCII and binary PLY ones, and each should have its own file.
    const std::string path = dir / ("square" + std::to_string(static_cast<int>(form)) + testing::FormExtension(form));
    testing::WriteMesh(square, form, path);
    const Mesh m = Read(path);
    SCOPED_TRACE(path);
    const Corners got = CornersOf(m);
    EXPECT_EQ(got.xyz, want.xyz);
    EXPECT_EQ(got.uv, want.uv);
    EXPECT_EQ(m.F.rows(), 2);
    // The row counts are held against the mesh's own counters, not against 4, as a format may
    // split or merge vertices.
    EXPECT_EQ(m.V.rows(), m.nV);
    EXPECT_EQ(m.TC.rows(), m.nTC);
  }
}

// --uv-set picks the glTF attribute and the FBX channel; set 0 of those files
// holds zeros.
TEST(MeshFile, UvSetPicksTheCoordinates) {
  TempDir dir;
  const TestMesh square = Square();
  for (MeshForm form : {MeshForm::Glb, MeshForm::Fbx}) {
    const std::string path = dir / ("two" + testing::FormExtension(form));
    // The last argument puts the square's coordinates into set 1. Reading set 1 must then give
    // vertex 0's (0.125, 0.25) at the first corner.
    testing::WriteMesh(square, form, path, 1);
    SCOPED_TRACE(path);
    const Corners one = CornersOf(Read(path, 1));
    EXPECT_EQ(one.uv[0], 0.125);
    EXPECT_EQ(one.uv[1], 0.25);
    const Corners zero = CornersOf(Read(path, 0));
    EXPECT_EQ(zero.uv[0], 0.0);
    // glTF measures v from the top of the image, so a stored 0 is read as 1 - 0 = 1. The FBX value
    // is taken as it stands.
    EXPECT_EQ(zero.uv[1], form == MeshForm::Glb ? 1.0 : 0.0);  // glTF's v flipped
  }
}

// Base64 of `bytes`, for data URIs.
std::string Base64(const std::vector<unsigned char>& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The last group may hold one or two bytes. The missing ones count as zero in v, and '=' takes
    // the place of each output character they would have filled.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    const unsigned v = bytes[i] << 16 | (n > 1 ? bytes[i + 1] << 8 : 0) | (n > 2 ? bytes[i + 2] : 0);
    // Bytes 0, 1, 2 give v = 0x000102, whose six-bit groups are 0, 0, 4, 2: "AAEC", the same text
    // TriangleGltf embeds as its image.
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += n > 1 ? table[(v >> 6) & 63] : '=';
    out += n > 2 ? table[v & 63] : '=';
  }
  return out;
}

// A glTF file of one triangle (positions, TEXCOORD_0, material 0 with an
// embedded base colour image) under `nodes` (the JSON "nodes" array, the
// triangle's mesh on node `meshNode`), with `accessorCount` positions claimed.
std::string TriangleGltf(const std::string& nodes, const std::string& sceneNodes, int accessorCount = 3) {
  // Fifteen floats make 60 bytes: 36 of positions, then 24 of UVs, matching the two buffer views
  // below. The bytes are copied in the host's order, while glTF stores little-endian, so a
  // little-endian host is assumed.
  const float data[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0};  // 3 positions, 3 UVs
  std::vector<unsigned char> bytes(reinterpret_cast<const unsigned char*>(data),
                                   reinterpret_cast<const unsigned char*>(data) + sizeof data);
  // The arguments are pasted in as raw JSON. Only the position accessor takes accessorCount; the
  // buffer views keep their sizes, so a larger count claims data that is not there.
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":)" + sceneNodes + R"(}],"nodes":)" + nodes +
         R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"material":0}]}],)"
         R"("materials":[{"name":"skin","pbrMetallicRoughness":{"baseColorTexture":{"index":0,"texCoord":1}},)"
         R"("normalTexture":{"index":1,"scale":0.5}}],"textures":[{"source":0},{"source":1}],)"
         R"("images":[{"uri":"data:image/png;base64,AAEC"},{"uri":"maps/normal.png"}],)"
         R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" + std::to_string(accessorCount) +
         R"(,"type":"VEC3"},{"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"}],)"
         R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24}],)"
         R"("buffers":[{"byteLength":60,"uri":"data:application/octet-stream;base64,)" + Base64(bytes) + R"("}]})";
}

// Node transforms compose down the hierarchy: the parent's translation after
// the child's scale and quarter turn about z.
TEST(MeshFile, GltfNodeTransformsComposeDownTheHierarchy) {
  TempDir dir;
  testing::WriteText(dir / "t.gltf",
                     TriangleGltf(R"([{"translation":[10,0,0],"children":[1]},)"
                                  R"({"mesh":0,"scale":[2,2,2],"rotation":[0,0,0.7071067811865476,0.7071067811865476]}])",
                                  "[0]"));
  const Mesh m = Read(dir / "t.gltf");
  ASSERT_EQ(m.nV, 3);
  // Vertex (1, 0) is scaled to (2, 0), turned to (0, 2) and moved to (10, 2); vertex (0, 1) goes
  // through (0, 2) and (-2, 0) to (8, 0). Another order of the steps would give other numbers.
  const double want[] = {10, 0, 0, 10, 2, 0, 8, 0, 0};  // (x, y) -> (10 - 2y, 2x)
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.flatV[static_cast<std::size_t>(i)], want[i], 1e-12) << i;
  EXPECT_EQ(m.flatTC[1], 0.0);  // v = 1 flipped
  ASSERT_EQ(m.materials.size(), 1u);
  EXPECT_EQ(m.faceMaterial, std::vector<std::int32_t>{0});
  ASSERT_EQ(m.materials[0].textures.size(), 2u);
  const MaterialTexture& base = m.materials[0].textures[0];
  EXPECT_EQ(base.kind, "baseColor");
  // The texture's own texCoord is recorded even though the geometry was read with set 0.
  EXPECT_EQ(base.uvSet, 1);
  EXPECT_EQ(base.mimeType, "image/png");
  EXPECT_EQ(base.bytes, (std::vector<unsigned char>{0, 1, 2}));
  EXPECT_EQ(m.materials[0].textures[1].kind, "normal");
  EXPECT_EQ(m.materials[0].textures[1].path, dir / "maps/normal.png");
  EXPECT_EQ(m.materials[0].textures[1].normalScale, 0.5);
  // The base colour texture states no scale, so it keeps the default of 1.
  EXPECT_EQ(base.normalScale, 1.0);
}

// Malformed and hostile files: each refused with a reason, nothing read out of range.
TEST(MeshFile, RefusesMalformedFiles) {
  TempDir dir;
  const std::string ok = R"([{"mesh":0}])";
  // A buffer "beside the file" that is a FIFO: refused, not opened (it would block).
  ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
  std::string fifo = TriangleGltf(ok, "[0]");
  // Searching for "data:application" finds the buffer's URI and passes over the image's, which
  // starts with "data:image". The cut leaves the opening quote in place, and the appended text
  // closes the string, the buffer, the array and the file.
  const std::size_t uri = fifo.rfind("data:application");
  fifo = fifo.substr(0, uri) + "pipe.bin\"}]}";
  // The reason is a part of the expected message. An empty one matches any message, so for those
  // cases only the exception's type and its single line are checked. In big.gltf, a million
  // positions of 12 bytes are claimed from a 36-byte view. The text of short.glb ends at its
  // literal's first zero byte, leaving five bytes, fewer than the 12 of a GLB header.
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"big.gltf", TriangleGltf(ok, "[0]", 1000000), "do not fit its buffer view"},
      {"fifo.gltf", fifo, ""},
      {"loop.gltf", TriangleGltf(R"([{"mesh":0,"children":[0]}])", "[0]"), "node 0 is its own child"},
      {"nonode.gltf", TriangleGltf(ok, "[5]"), "node 5 does not exist"},
      {"huge.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000000\nproperty float x\nend_header\n",
       "more than the file's"},
      {"hugeascii.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nelement face 99\n"
                        "property list uchar int vertex_indices\nend_header\n0\n0\n0\n",
       "more than the file's"},
      {"notply.ply", "solid nothing\n", "not a PLY file"},
      {"garbage.fbx", std::string(300, '\x7f'), ""},
      {"short.glb", "glTF\x02\0\0\0", ""},
  };
  for (const Case& c : cases) {
    testing::WriteText(dir / c.name, c.text);
    Mesh m;
    try {
      ReadMeshFile(dir / c.name, 0, m);
      // This failure does not end the test, so the remaining cases still run.
      ADD_FAILURE() << c.name << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.name;
    }
  }
}

// A mesh without texture coordinates is refused as a whole; one with some
// faces without them names the first such face.
TEST(MeshFile, FacesWithoutTextureCoordinates) {
  TempDir dir;
  testing::WriteText(dir / "none.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                       "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                       "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  Mesh none;
  ReadMeshFile(dir / "none.ply", 0, none);
  EXPECT_THROW(RequireTextureCoordinates(none), std::runtime_error);
  // Face 0 lists six floats, a (u, v) pair for each corner, while face 1 lists none.
  testing::WriteText(dir / "some.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                       "property float z\nelement face 2\nproperty list uchar int vertex_indices\n"
                                       "property list uchar float texcoord\nend_header\n0 0 0\n1 0 0\n0 1 0\n"
                                       "3 0 1 2 6 0 0 1 0 0 1\n3 0 2 1 0\n");
  Mesh some;
  ReadMeshFile(dir / "some.ply", 0, some);
  // Must not throw here: one face with coordinates is enough for this check, and the gap in face 1
  // is left for ValidateMesh to find.
  RequireTextureCoordinates(some);
  try {
    ValidateMesh(some, true);
    ADD_FAILURE() << "face 1 has no texture coordinates";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "face 1 corner 0: no texture coordinate");
  }
}

// FBX materials: each face's material, textures by kind with paths joined
// to the file's folder.
TEST(MeshFile, FbxMaterialTexturesByKind) {
  TempDir dir;
  testing::WriteMesh(Square(), MeshForm::PlyAscii, dir / "square.ply");
  Assimp::Importer importer;
  const aiScene* read = importer.ReadFile(dir / "square.ply", 0);
  ASSERT_NE(read, nullptr);
  aiScene* scene = nullptr;
  // The importer owns the scene it returns and hands it out as const, so the texture properties
  // are added to a deep copy, which this test has to free.
  aiCopyScene(read, &scene);
  const aiString albedo("maps/albedo.png"), normal("maps/normal.png");
  scene->mMaterials[0]->AddProperty(&albedo, AI_MATKEY_TEXTURE_DIFFUSE(0));
  scene->mMaterials[0]->AddProperty(&normal, AI_MATKEY_TEXTURE_NORMALS(0));
  Assimp::Exporter exporter;
  const aiReturn exported = exporter.Export(scene, "fbxa", dir / "square.fbx");
  // Freed before the result is asserted, because a failing ASSERT returns from the test at once
  // and would leak the copy.
  aiFreeScene(scene);
  ASSERT_EQ(exported, AI_SUCCESS);
  Mesh m;
  ReadMeshFile(dir / "square.fbx", 0, m);
  EXPECT_EQ(m.faceMaterial, (std::vector<std::int32_t>{0, 0}));
  ASSERT_EQ(m.materials.size(), 1u);
  ASSERT_EQ(m.materials[0].textures.size(), 2u);
  EXPECT_EQ(m.materials[0].textures[0].kind, "baseColor");
  EXPECT_EQ(m.materials[0].textures[0].path, dir / "maps/albedo.png");
  EXPECT_EQ(m.materials[0].textures[1].kind, "normal");
  EXPECT_EQ(m.materials[0].textures[1].path, dir / "maps/normal.png");
}

TEST(MeshFile, ExtensionsAndUvSets) {
  EXPECT_EQ(MeshFormatOf("a/B.GLB"), MeshFormat::Glb);
  // The extension counts only in the last part of the path, so a folder named like a mesh file
  // decides nothing.
  EXPECT_EQ(MeshFormatOf("x.gltf/mesh"), MeshFormat::Unknown);
  // No such file exists here, so the name and the UV set alone decide. Letter case is ignored, and
  // FBX accepts a set other than 0, which OBJ and PLY refuse below.
  EXPECT_NO_THROW(CheckMeshFile("m.Fbx", 3));
  EXPECT_THROW(CheckMeshFile("m.stl", 0), std::runtime_error);
  EXPECT_THROW(CheckMeshFile("m.obj", 1), std::runtime_error);
  EXPECT_THROW(CheckMeshFile("m.ply", 1), std::runtime_error);
}

}  // namespace
}  // namespace texshift
