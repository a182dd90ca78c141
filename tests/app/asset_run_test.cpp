// --write-asset from targets written from their mesh record (FBX, PLY) and
// the source materials' factors an asset's materials take, end to end: each
// asset read back with the glTF library and texshift's own readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>
#include <tiny_gltf.h>

#include "map_io.hpp"
#include "mesh/gltf_asset.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "mesh_formats.hpp"
#include "test_support.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

using testing::MeshForm;
using testing::ReadText;
using testing::RunTool;
using testing::TempDir;
using testing::WriteText;

constexpr int kSquares = 4;  // per side of the unit square

// A grey PNG of 8 × 8 texels.
void WritePng(const std::string& path, float grey) {
  Texture image;
  image.width = image.outWidth = image.height = image.outHeight = 8;
  image.channels = 3;
  image.sampleType = SampleType::UInt8;
  for (int c = 0; c < 3; ++c) image.AccPlane(c).assign(64, grey);
  image.weight.assign(64, 1.0f);
  ::testing::internal::CaptureStdout();
  WriteMap(image, path.c_str());
  ::testing::internal::GetCapturedStdout();
}

// The unit square in z = 0 as kSquares² squares of two triangles, UVs equal
// to x and y, one vertex per grid point.
testing::TestMesh Square() {
  testing::TestMesh m;
  m.perVertexUv = true;
  for (int j = 0; j <= kSquares; ++j) {
    for (int i = 0; i <= kSquares; ++i) {
      m.positions.insert(m.positions.end(), {float(i) / kSquares, float(j) / kSquares, 0.0f});
      m.uv.insert(m.uv.end(), {float(i) / kSquares, float(j) / kSquares});
    }
  }
  for (int j = 0; j < kSquares; ++j) {
    for (int i = 0; i < kSquares; ++i) {
      const int a = i + j * (kSquares + 1), b = a + 1, c = a + kSquares + 2, d = a + kSquares + 1;
      m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
    }
  }
  m.uvIndices = m.indices;
  return m;
}

// An FBX file of the square whose squares left of x = split / kSquares use
// material "Left" (diffuse 0.2, 0.4, 0.6, opacity 0.5, shininess 12) and the
// others "Right" (diffuse 0.9, 0.8, 0.7), one mesh each, through the scene
// library's exporter.
void WriteTwoMaterialFbx(const std::string& path, int split) {
  aiScene* scene = new aiScene;
  scene->mRootNode = new aiNode("root");
  scene->mRootNode->mMeshes = new unsigned[2]{0, 1};
  scene->mRootNode->mNumMeshes = 2;
  scene->mMaterials = new aiMaterial*[2]{new aiMaterial(), new aiMaterial()};
  scene->mNumMaterials = 2;
  const aiString left("Left"), right("Right");
  const aiColor4D leftColour(0.2f, 0.4f, 0.6f, 1.0f), rightColour(0.9f, 0.8f, 0.7f, 1.0f);
  const float opacity = 0.5f, shininess = 12.0f;
  scene->mMaterials[0]->AddProperty(&left, AI_MATKEY_NAME);
  scene->mMaterials[0]->AddProperty(&leftColour, 1, AI_MATKEY_COLOR_DIFFUSE);
  scene->mMaterials[0]->AddProperty(&opacity, 1, AI_MATKEY_OPACITY);
  scene->mMaterials[0]->AddProperty(&shininess, 1, AI_MATKEY_SHININESS);
  scene->mMaterials[1]->AddProperty(&right, AI_MATKEY_NAME);
  scene->mMaterials[1]->AddProperty(&rightColour, 1, AI_MATKEY_COLOR_DIFFUSE);
  scene->mMeshes = new aiMesh*[2];
  scene->mNumMeshes = 2;
  for (unsigned part = 0; part < 2; ++part) {
    std::vector<aiVector3D> points, uvs;
    for (int j = 0; j < kSquares; ++j) {
      for (int i = part == 0 ? 0 : split; i < (part == 0 ? split : kSquares); ++i) {
        const int quad[6][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j}, {i + 1, j + 1}, {i, j + 1}};
        for (const auto& c : quad) {
          points.emplace_back(float(c[0]) / kSquares, float(c[1]) / kSquares, 0.0f);
          uvs.emplace_back(float(c[0]) / kSquares, float(c[1]) / kSquares, 0.0f);
        }
      }
    }
    auto* mesh = scene->mMeshes[part] = new aiMesh;
    mesh->mMaterialIndex = part;
    mesh->mNumVertices = static_cast<unsigned>(points.size());
    mesh->mVertices = new aiVector3D[points.size()];
    mesh->mTextureCoords[0] = new aiVector3D[points.size()];
    std::copy(points.begin(), points.end(), mesh->mVertices);
    std::copy(uvs.begin(), uvs.end(), mesh->mTextureCoords[0]);
    mesh->mNumUVComponents[0] = 2;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumFaces = mesh->mNumVertices / 3;
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      mesh->mFaces[f].mNumIndices = 3;
      mesh->mFaces[f].mIndices = new unsigned[3]{3 * f, 3 * f + 1, 3 * f + 2};
    }
  }
  Assimp::Exporter exporter;
  const aiReturn exported = exporter.Export(scene, "fbxa", path);
  delete scene;
  ASSERT_EQ(exported, AI_SUCCESS) << exporter.GetErrorString();
}

// Every face of `mesh` as its corners' positions and texture coordinates
// (rounded to 1e-5), sorted: the surface and layout whatever the order of
// faces and vertices.
std::vector<std::array<long, 15>> Faces(const Mesh& mesh) {
  std::vector<std::array<long, 15>> faces;
  for (std::int32_t f = 0; f < mesh.nF; ++f) {
    std::array<long, 15> face{};
    for (int c = 0; c < 3; ++c) {
      const std::size_t corner = 3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(c);
      const double* p = mesh.flatV.data() + 3 * static_cast<std::size_t>(mesh.flatF[corner]);
      const double* t = mesh.flatTC.data() + 2 * static_cast<std::size_t>(mesh.flatFTC[corner]);
      const double values[5] = {p[0], p[1], p[2], t[0], t[1]};
      for (int k = 0; k < 5; ++k) face[static_cast<std::size_t>(5 * c + k)] = std::lround(values[k] * 1e5);
    }
    faces.push_back(face);
  }
  std::sort(faces.begin(), faces.end());
  return faces;
}

// `path` read by texshift's own reader for its format, its log lines taken.
Mesh ReadBack(const std::string& path) {
  Mesh mesh;
  mesh.everyObject = true;
  mesh.readMaterials = true;
  ::testing::internal::CaptureStdout();
  if (MeshFormatOf(path) == MeshFormat::Obj) {
    mesh.LoadObj(path.c_str());
  } else {
    ReadMeshFile(path, 0, mesh);
  }
  ::testing::internal::GetCapturedStdout();
  return mesh;
}

tinygltf::Model ReadGltf(const std::string& path) {
  tinygltf::Model model;
  tinygltf::TinyGLTF io;
  std::string err, warn;
  const bool binary = path.size() > 4 && path.substr(path.size() - 4) == ".glb";
  io.SetImageLoader([](tinygltf::Image*, int, std::string*, std::string*, int, int, const unsigned char*, int,
                       void*) { return true; },
                    nullptr);
  const bool ok = binary ? io.LoadBinaryFromFile(&model, &err, &warn, path) : io.LoadASCIIFromFile(&model, &err, &warn, path);
  EXPECT_TRUE(ok) << err;
  return model;
}

// An FBX target (two materials, in centimetres as the exporter declares)
// and a PLY target (none), each written as .glb, .gltf and .obj: the asset
// holds the target's faces and UVs as texshift read them (metres), one
// material per target material by name, each naming the map.
TEST(AssetFromMeshRecord, FbxAndPlyTargetsAsGltfAndObj) {
  TempDir dir;
  testing::WriteMesh(Square(), MeshForm::Obj, dir / "source.obj");
  testing::WriteMesh(Square(), MeshForm::PlyBinary, dir / "target.ply");
  WriteTwoMaterialFbx(dir / "target.fbx", 1);
  WritePng(dir / "albedo.png", 0.5f);
  struct Case {
    const char* target;
    const char* asset;
    std::vector<std::string> materials;
  } cases[] = {{"target.fbx", "asset.glb", {"Left", "Right"}},   {"target.fbx", "asset.gltf", {"Left", "Right"}},
               {"target.fbx", "fbx_asset.obj", {"Left", "Right"}}, {"target.ply", "ply.glb", {"texshift"}},
               {"target.ply", "ply_asset.obj", {"texshift"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset);
    const std::string out = dir / (std::string(c.asset) + ".png"), asset = dir / c.asset;
    const auto r = RunTool({"--no-progress", dir / "source.obj", dir / c.target, "--map", dir / "albedo.png", out,
                            "--write-asset", asset});
    ASSERT_EQ(r.status, 0) << r.err;
    const Mesh target = ReadBack(dir / c.target), written = ReadBack(asset);
    ASSERT_EQ(written.nF, target.nF);
    EXPECT_EQ(Faces(written), Faces(target));
    std::vector<std::string> names;
    for (const MeshMaterial& m : written.materials) names.push_back(m.name);
    EXPECT_EQ(names, c.materials);
    const std::string mapName = std::string(c.asset) + ".png";
    if (MeshFormatOf(asset) == MeshFormat::Obj) {
      const std::string mtl = ReadText(asset.substr(0, asset.size() - 4) + ".mtl");
      for (const std::string& name : c.materials) {
        EXPECT_NE(mtl.find("newmtl " + name + "\n"), std::string::npos) << mtl;
      }
      std::size_t named = 0;
      for (std::size_t at = mtl.find("\nmap_Kd " + mapName + "\n"); at != std::string::npos;
           at = mtl.find("\nmap_Kd " + mapName + "\n", at + 1)) {
        ++named;
      }
      EXPECT_EQ(named, c.materials.size()) << mtl;
      continue;
    }
    const tinygltf::Model model = ReadGltf(asset);
    ASSERT_EQ(model.materials.size(), c.materials.size());
    for (const tinygltf::Material& m : model.materials) {
      const int t = m.pbrMetallicRoughness.baseColorTexture.index;
      ASSERT_GE(t, 0) << m.name;
      const tinygltf::Image& image = model.images.at(static_cast<std::size_t>(model.textures.at(static_cast<std::size_t>(t)).source));
      EXPECT_EQ(MeshFormatOf(asset) == MeshFormat::Glb ? image.name : image.uri, mapName);
      EXPECT_EQ(m.pbrMetallicRoughness.baseColorFactor, (std::vector<double>{1, 1, 1, 1}));
    }
  }
}

}  // namespace
}  // namespace texshift
