#include "mesh_seeds.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "example/example.hpp"
#include "mesh_formats.hpp"

namespace texshift::fuzz {
namespace {

namespace ex = texshift::example;
using testing::MeshForm;

// The example torus as a test mesh with one texture coordinate per vertex.
testing::TestMesh Torus() {
  const ex::ExampleMesh e = ex::MakeTorus(4, 3, ex::Layout::Charts, false);
  testing::TestMesh m;
  // Positions and texture coordinates keep their own index lists, so a vertex may have different
  // coordinates in different triangles.
  m.positions.assign(e.V.begin(), e.V.end());
  m.uv.assign(e.TC.begin(), e.TC.end());
  m.indices.assign(e.F.begin(), e.F.end());
  m.uvIndices.assign(e.FTC.begin(), e.FTC.end());
  return m;
}

// Writes `form` of `mesh` to `path`, then puts the harness's form byte before it.
void WriteSeed(const testing::TestMesh& mesh, MeshForm form, const std::filesystem::path& path, char formByte,
               int uvSet = 0) {
  testing::WriteMesh(mesh, form, path.string(), uvSet);
  // The whole file is in memory before the path is opened for output, since that opening empties
  // it.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // As a char the form byte goes out raw: '\0' writes a zero byte, not the digit 0.
  std::ofstream(path, std::ios::binary) << formByte << bytes;
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Little-endian 32- and 64-bit fields of a binary FBX file.
std::string Le(std::uint64_t v, int bytes) {
  std::string b;
  for (int k = 0; k < bytes; ++k) b += static_cast<char>((v >> (8 * k)) & 0xff);
  return b;
}

// A binary FBX record (version 7400: 32-bit fields) starting at byte `at`,
// with `count` properties and its children closed by a null record.
std::string FbxRecord(std::uint64_t at, const std::string& name, int count, const std::string& properties,
                      const std::string& children) {
  const std::string nested = children.empty() ? "" : children + std::string(13, '\0');
  return Le(at + 13 + name.size() + properties.size() + nested.size(), 4) + Le(static_cast<std::uint64_t>(count), 4) +
         Le(properties.size(), 4) + static_cast<char>(name.size()) + name + properties + nested;
}

// A binary FBX skeleton for the structure scan: nested records, two models,
// one under the other, and their links.
std::string BinaryFbxSeed() {
  std::string file = std::string("Kaydara FBX Binary  ") + '\0' + "\x1a" + '\0' + Le(7400, 4);
  const std::uint64_t start = file.size();
  const std::string inner = FbxRecord(start + 2 * 14, "C", 1, "I" + Le(7, 4), "");
  file += FbxRecord(start, "A", 0, "", FbxRecord(start + 14, "B", 0, "", inner));
  std::uint64_t at = file.size();
  const std::string model = FbxRecord(at + 20, "Model", 1, "L" + Le(1, 8), "");
  const std::string models = model + FbxRecord(at + 20 + model.size(), "Model", 1, "L" + Le(2, 8), "");
  file += FbxRecord(at, "Objects", 0, "", models);
  at = file.size();
  const std::string oo = "S" + Le(2, 4) + "OO";
  const std::string link = FbxRecord(at + 24, "C", 3, oo + "L" + Le(1, 8) + "L" + Le(2, 8), "");
  const std::string links = link + FbxRecord(at + 24 + link.size(), "C", 3, oo + "L" + Le(2, 8) + "L" + Le(0, 8), "");
  file += FbxRecord(at, "Connections", 0, "", links);
  return file + std::string(13, '\0');
}

// One glTF file of features the torus files lack: a node hierarchy with a
// matrix and TRS, a strip and a fan sharing one buffer with unsigned-short
// indices, normals, two UV sets, materials with data-URI and external images.
constexpr const char* kFeatureGltf =
    R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
    R"("nodes":[{"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,5,0,0,1],"children":[1,2]},)"
    R"({"mesh":0,"translation":[1,2,3],"rotation":[0,0.38268343,0,0.92387953],"scale":[1,2,1]},{"mesh":1}],)"
    R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1,"TEXCOORD_1":1,"NORMAL":0},)"
    R"("indices":2,"mode":5,"material":0}]},{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},)"
    R"("mode":6,"material":1},{"attributes":{"POSITION":0},"mode":1}]}],)"
    R"("materials":[{"name":"a","pbrMetallicRoughness":{"baseColorTexture":{"index":0},)"
    R"("metallicRoughnessTexture":{"index":1,"texCoord":1}},"emissiveTexture":{"index":0}},)"
    R"({"name":"b","occlusionTexture":{"index":1},"normalTexture":{"index":0}}],)"
    R"("textures":[{"source":0},{"source":1}],)"
    R"("images":[{"uri":"data:image/png;base64,iVBORw0K"},{"uri":"tex/rough%20map.png"}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
    R"({"bufferView":1,"componentType":5123,"normalized":true,"count":4,"type":"VEC2"},)"
    R"({"bufferView":2,"componentType":5123,"count":5,"type":"SCALAR"}],)"
    R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":16},)"
    R"({"buffer":0,"byteOffset":64,"byteLength":10}],)"
    R"("buffers":[{"byteLength":76,"uri":"data:application/octet-stream;base64,)"
    // 4 positions (0 0 0, 1 0 0, 0 1 0, 1 1 0), 4 UVs (unsigned shorts), indices 0 1 2 3 0, padding.
    R"(AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAACAPwAAgD8AAAAAAAAAAP//AAAAAP///////wAAAQACAAMAAAAAAA==)"
    R"("}]})";

// A glTF target of what the asset writer keeps, moves or leaves out: a
// buffer no view uses, an image in a buffer view of a second buffer, an
// image in a data URI, a primitive without a material, a skin and extras.
constexpr const char* kAssetGltf =
    R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],)"
    R"("nodes":[{"mesh":0,"skin":0,"extras":{"a":[1,{"b":2}]}},{"mesh":1}],)"
    R"("skins":[{"joints":[1],"inverseBindMatrices":2}],)"
    R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"material":0}]},)"
    R"({"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1}}]}],)"
    R"("materials":[{"name":"m","pbrMetallicRoughness":{"baseColorTexture":{"index":0}},)"
    R"("emissiveTexture":{"index":1}}],)"
    R"("textures":[{"source":0},{"source":1}],)"
    R"("images":[{"bufferView":3,"mimeType":"image/png"},{"uri":"data:image/png;base64,iVBORw0K"}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
    R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"},)"
    R"({"bufferView":2,"componentType":5126,"count":1,"type":"MAT4"}],)"
    R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24},)"
    R"({"buffer":1,"byteOffset":0,"byteLength":64},{"buffer":1,"byteOffset":64,"byteLength":8},)"
    R"({"buffer":2,"byteLength":4}],)"
    R"("buffers":[{"byteLength":60,"uri":"data:application/octet-stream;base64,)"
    // 3 positions (0 0 0, 1 0 0, 0 1 0), 3 UVs (0 0, 1 0, 0 1).
    R"(AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/AAAAAAAAAAAAAIA/"},)"
    R"({"byteLength":72,"uri":"data:application/octet-stream;base64,)"
    R"(AACAPwAAAAAAAAAAAAAAAAAAAAAAAIA/AAAAAAAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAAAAAACAP4lQTkcNChoK"},)"
    R"({"byteLength":4,"uri":"unused.bin"}]})";

}  // namespace

void WriteMeshSeeds(const std::filesystem::path& dir) {
  const std::filesystem::path gltf = dir / "gltf", assimp = dir / "assimp";
  std::filesystem::create_directories(gltf);
  std::filesystem::create_directories(assimp);
  const testing::TestMesh corners = Torus();
  const testing::TestMesh torus = testing::PerVertexUv(corners);
  WriteSeed(torus, MeshForm::GltfEmbedded, gltf / "torus.gltf", '\0');
  WriteSeed(torus, MeshForm::Glb, gltf / "torus.glb", '\1');
  WriteSeed(torus, MeshForm::Glb, gltf / "torus_uv1.glb", '\1', 1);
  WriteText(gltf / "features.gltf", std::string(1, '\0') + kFeatureGltf);
  WriteText(gltf / "asset.gltf", std::string(1, '\0') + kAssetGltf);
  WriteText(gltf / "asset_to_glb.gltf", std::string(1, '\2') + kAssetGltf);
  WriteSeed(torus, MeshForm::PlyAscii, assimp / "torus_ascii.ply", '\0');
  WriteSeed(torus, MeshForm::PlyBinary, assimp / "torus_binary.ply", '\0');
  WriteSeed(corners, MeshForm::PlyAsciiFaceUv, assimp / "torus_ascii_corners.ply", '\0');
  WriteSeed(corners, MeshForm::PlyBinaryFaceUv, assimp / "torus_binary_corners.ply", '\0');
  WriteSeed(torus, MeshForm::Fbx, assimp / "torus.fbx", '\1');
  WriteText(assimp / "structure_binary.fbx", '\1' + BinaryFbxSeed());
  // A PLY header longer than one read of the header (10 KiB of comments).
  std::string comments;
  for (int k = 0; k < 100; ++k) comments += "comment " + std::string(92, 'c') + "\n";
  WriteText(assimp / "long_header.ply", std::string(1, '\0') + "ply\n" + comments +
            "format ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
            "property float s\nproperty float t\nelement face 1\nproperty list uchar int vertex_indices\n"
            "end_header\n0 0 0 0 0\n1 0 0 1 0\n0 1 0 0 1\n3 0 1 2\n");
}

}  // namespace texshift::fuzz
