// --write-asset from targets written from their mesh record (FBX, PLY) and
// the source materials' factors an asset's materials take, end to end: each
// asset read back with the glTF library and texshift's own readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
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
// material "Left" (diffuse 0.2, 0.4, 0.6, opacity 0.5, shininess 12, the
// textures maps/old.png as diffuse and maps/normal.png as normals) and the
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
  const aiString albedo("maps/old.png"), normal("maps/normal.png");
  scene->mMaterials[0]->AddProperty(&albedo, AI_MATKEY_TEXTURE_DIFFUSE(0));
  scene->mMaterials[0]->AddProperty(&normal, AI_MATKEY_TEXTURE_NORMALS(0));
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
// material per target material by name, each naming the map, and the
// target's own textures that the map does not replace kept.
TEST(AssetFromMeshRecord, FbxAndPlyTargetsAsGltfAndObj) {
  TempDir dir;
  std::filesystem::create_directory(dir / "maps");
  WritePng(dir / "maps/old.png", 0.1f);
  WritePng(dir / "maps/normal.png", 0.9f);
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
      EXPECT_EQ(mtl.find("old.png"), std::string::npos) << mtl;
      EXPECT_EQ(mtl.find("\nmap_Bump maps/normal.png\n") != std::string::npos, c.materials.size() == 2) << mtl;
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
      if (m.name != "Left") {
        EXPECT_EQ(m.normalTexture.index, -1);
        continue;
      }
      ASSERT_GE(m.normalTexture.index, 0);
      EXPECT_EQ(model.images.at(static_cast<std::size_t>(model.textures.at(static_cast<std::size_t>(m.normalTexture.index)).source)).uri,
                "maps/normal.png");
    }
  }
}

// The square as a glTF file: the squares left of x = split / kSquares in
// material 0, the others in material 1 (a primitive each, none when empty),
// UVs equal to x and y; `materials` as given, every texture they name being
// image 0, file "a.png". Binary when `path` ends in .glb.
void WriteSquareGltf(const std::string& path, int split, const std::vector<tinygltf::Material>& materials) {
  tinygltf::Model model;
  tinygltf::Mesh mesh;
  for (int part = 0; part < 2; ++part) {
    std::vector<float> p, t;
    for (int j = 0; j < kSquares; ++j) {
      for (int i = part == 0 ? 0 : split; i < (part == 0 ? split : kSquares); ++i) {
        const int quad[6][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j}, {i + 1, j + 1}, {i, j + 1}};
        for (const auto& c : quad) {
          const float x = float(c[0]) / kSquares, y = float(c[1]) / kSquares;
          p.insert(p.end(), {x, y, 0.0f});
          t.insert(t.end(), {x, 1.0f - y});
        }
      }
    }
    if (p.empty()) continue;
    tinygltf::Primitive primitive;
    primitive.attributes["POSITION"] = testing::AddFloatAccessor(model, p, TINYGLTF_TYPE_VEC3, p.size() / 3);
    primitive.attributes["TEXCOORD_0"] = testing::AddFloatAccessor(model, t, TINYGLTF_TYPE_VEC2, t.size() / 2);
    model.accessors[static_cast<std::size_t>(primitive.attributes["POSITION"])].minValues = {0, 0, 0};
    model.accessors[static_cast<std::size_t>(primitive.attributes["POSITION"])].maxValues = {1, 1, 0};
    primitive.material = std::min<int>(part, static_cast<int>(materials.size()) - 1);
    mesh.primitives.push_back(primitive);
  }
  model.meshes.push_back(mesh);
  tinygltf::Image image;
  image.uri = "a.png";
  model.images.push_back(image);
  tinygltf::Texture texture;
  texture.source = 0;
  model.textures.push_back(texture);
  model.materials = materials;
  testing::AddMeshScene(model, tinygltf::Node());
  for (const auto& m : materials) {
    if (m.extensions.count("KHR_materials_emissive_strength") != 0) model.extensionsUsed.push_back("KHR_materials_emissive_strength");
  }
  model.extensionsUsed.push_back("KHR_texture_transform");
  const bool binary = path.size() > 4 && path.substr(path.size() - 4) == ".glb";
  tinygltf::TinyGLTF io;
  ASSERT_TRUE(io.WriteGltfSceneToFile(&model, path, false, true, true, binary));
}

// A source material with every factor and setting away from its default
// (base colour `base`, metallic m, roughness r, emissive `e`, emissive
// strength `strength` unless 1, occlusion strength `occlusion`, alpha mode,
// cutoff, two sides) and every texture slot on image 0.
tinygltf::Material SourceMaterial(const std::string& name, std::vector<double> base, double m, double r,
                                  std::vector<double> e, double strength, double occlusion, const std::string& mode,
                                  double cutoff, bool twoSided) {
  tinygltf::Material material;
  material.name = name;
  auto& pbr = material.pbrMetallicRoughness;
  pbr.baseColorFactor = base;
  pbr.metallicFactor = m;
  pbr.roughnessFactor = r;
  material.emissiveFactor = e;
  if (strength != 1.0) {
    material.extensions["KHR_materials_emissive_strength"] =
        tinygltf::Value(tinygltf::Value::Object{{"emissiveStrength", tinygltf::Value(strength)}});
  }
  material.occlusionTexture.strength = occlusion;
  material.alphaMode = mode;
  material.alphaCutoff = cutoff;
  material.doubleSided = twoSided;
  pbr.baseColorTexture.index = pbr.metallicRoughnessTexture.index = 0;
  material.normalTexture.index = material.occlusionTexture.index = material.emissiveTexture.index = 0;
  material.normalTexture.scale = 0.5;
  return material;
}

// The target's plain material, as a 3D suite writes one: grey, not metal,
// half rough, its base colour texture placed through a texture transform,
// and a normal texture no run here replaces.
tinygltf::Material PlainMaterial() {
  tinygltf::Material material;
  material.name = "plain";
  material.pbrMetallicRoughness.baseColorFactor = {0.8, 0.8, 0.8, 1.0};
  material.pbrMetallicRoughness.metallicFactor = 0.0;
  material.pbrMetallicRoughness.roughnessFactor = 0.5;
  material.pbrMetallicRoughness.baseColorTexture.index = 0;
  material.pbrMetallicRoughness.baseColorTexture.extensions["KHR_texture_transform"] =
      tinygltf::Value(tinygltf::Value::Object{{"rotation", tinygltf::Value(0.0)}});
  material.normalTexture.index = 0;
  material.normalTexture.scale = 0.7;
  return material;
}

// A glTF target's asset material takes, for the maps carried from the
// source's materials, the factors and settings of the source material
// covering most of it; for a map from a file, factors of 1; everything no
// map touches stays the target's. Read back with the glTF library.
TEST(AssetFactors, GltfAssetMaterialTakesTheSourceMaterialsFactors) {
  TempDir dir;
  WritePng(dir / "a.png", 0.5f);
  const tinygltf::Material a = SourceMaterial("A", {0.5, 0.6, 0.7, 0.8}, 0.3, 0.4, {0.1, 0.2, 0.3}, 2.5, 0.6, "MASK", 0.3, true);
  const tinygltf::Material b = SourceMaterial("B", {0.1, 0.2, 0.3, 1.0}, 0.9, 0.8, {1.0, 1.0, 1.0}, 1.0, 0.2, "OPAQUE", 0.5, false);
  WriteSquareGltf(dir / "target.glb", kSquares, {PlainMaterial()});
  struct Expected {
    std::vector<double> base, emissive;
    double metallic, roughness, strength, occlusion, normalScale;  // strength 0: no extension; occlusion -1: no texture
    std::string mode;
    double cutoff;
    bool twoSided;
  };
  const Expected plainWithFile{{1, 1, 1, 1}, {0, 0, 0}, 0.0, 0.5, 0.0, -1.0, 0.7, "OPAQUE", 0.5, false};
  struct Case {
    const char* name;
    int split;  // source squares left of it in A
    std::vector<std::string> maps;
    Expected expected;
  } cases[] = {
      {"every slot from one material", kSquares,
       {"--map", "@baseColor", "bc.png", "--map", "@metallicRoughness", "mr.png", "--map", "@occlusion", "oc.png",
        "--map", "@emissive", "em.png", "--normal-map", "@normal", "n.png"},
       {{0.5, 0.6, 0.7, 0.8}, {0.1, 0.2, 0.3}, 0.3, 0.4, 2.5, 0.6, 1.0, "MASK", 0.3, true}},
      {"A covers three quarters", 3, {"--map", "@baseColor", "bc.png"},
       {{0.5, 0.6, 0.7, 0.8}, {0, 0, 0}, 0.0, 0.5, 0.0, -1.0, 0.7, "MASK", 0.3, true}},
      {"B covers three quarters", 1, {"--map", "@baseColor", "bc.png", "--map", "@emissive", "em.png"},
       {{0.1, 0.2, 0.3, 1.0}, {1, 1, 1}, 0.0, 0.5, 0.0, -1.0, 0.7, "OPAQUE", 0.5, false}},
      {"a base colour from a file", kSquares, {"--map", dir / "a.png", "bc.png"}, plainWithFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    WriteSquareGltf(dir / "source.gltf", c.split, {a, b});
    std::vector<std::string> args{"--no-progress", dir / "source.gltf", dir / "target.glb"};
    for (const std::string& word : c.maps) args.push_back(word.size() > 4 && word[0] != '@' && word[0] != '-' && word[0] != '/' ? out / word : word);
    args.insert(args.end(), {"--write-asset", out / "asset.glb"});
    const auto r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const tinygltf::Model asset = ReadGltf(out / "asset.glb");
    ASSERT_EQ(asset.materials.size(), 1u);
    const tinygltf::Material& m = asset.materials[0];
    const Expected& e = c.expected;
    EXPECT_EQ(m.name, "plain");
    EXPECT_EQ(m.pbrMetallicRoughness.baseColorFactor, e.base);
    EXPECT_EQ(m.pbrMetallicRoughness.metallicFactor, e.metallic);
    EXPECT_EQ(m.pbrMetallicRoughness.roughnessFactor, e.roughness);
    EXPECT_EQ(m.emissiveFactor, e.emissive);
    const auto strength = m.extensions.find("KHR_materials_emissive_strength");
    if (e.strength == 0.0) {
      EXPECT_EQ(strength, m.extensions.end());
    } else {
      ASSERT_NE(strength, m.extensions.end());
      EXPECT_EQ(strength->second.Get("emissiveStrength").GetNumberAsDouble(), e.strength);
      EXPECT_NE(std::find(asset.extensionsUsed.begin(), asset.extensionsUsed.end(), strength->first), asset.extensionsUsed.end());
    }
    if (e.occlusion >= 0.0) {
      EXPECT_GE(m.occlusionTexture.index, 0);
      EXPECT_EQ(m.occlusionTexture.strength, e.occlusion);
    } else {
      EXPECT_EQ(m.occlusionTexture.index, -1);
    }
    EXPECT_EQ(m.normalTexture.scale, e.normalScale);
    EXPECT_GE(m.normalTexture.index, 0);
    EXPECT_EQ(m.alphaMode, e.mode);
    EXPECT_EQ(m.alphaCutoff, e.cutoff);
    EXPECT_EQ(m.doubleSided, e.twoSided);
    // The base colour texture is the new map, placed as the target placed its own.
    const int t = m.pbrMetallicRoughness.baseColorTexture.index;
    ASSERT_GT(t, 0);
    EXPECT_EQ(asset.images.at(static_cast<std::size_t>(asset.textures.at(static_cast<std::size_t>(t)).source)).name, "bc.png");
    EXPECT_EQ(m.pbrMetallicRoughness.baseColorTexture.extensions.count("KHR_texture_transform"), 1u);
  }
}

// An OBJ asset's MTL file, statement by statement, from an MTL source (its
// factors as written, Tr as d) and from a glTF source (its factors in MTL's
// words: the emissive colour times its strength); and the MTL source's
// factors in a glTF asset (an opacity below 1 blends).
TEST(AssetFactors, MtlStatementsFromTheSourceMaterial) {
  TempDir dir;
  WritePng(dir / "a.png", 0.5f);
  testing::WriteMesh(Square(), MeshForm::Obj, dir / "square.obj");
  WriteText(dir / "source.obj", "mtllib source.mtl\nusemtl a\n" + ReadText(dir / "square.obj"));
  WriteText(dir / "source.mtl",
            "newmtl a\nKd 0.5 0.25 0.125\nKs 0.1 0.2 0.3\nNs 42\nTr 0.25\nKe 0.2 0.4 0.8\nPr 0.3\nPm 0.6\n"
            "map_Kd a.png\nmap_Pr a.png\nmap_Pm a.png\nmap_Ke a.png\nmap_Bump a.png\n");
  WriteSquareGltf(dir / "source.gltf", kSquares,
                  {SourceMaterial("A", {0.5, 0.6, 0.7, 0.8}, 0.3, 0.4, {0.1, 0.2, 0.3}, 2.5, 0.6, "MASK", 0.3, true)});
  const std::vector<std::string> mtlMaps{"--map", "@map_Kd", "kd.png", "--map", "@map_Pr", "pr.png", "--map",
                                         "@map_Pm", "pm.png", "--map", "@map_Ke", "ke.png", "--map", "@map_Bump", "bump.png"};
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> maps;
    std::string mtl;
  } cases[] = {
      {"an MTL source", "source.obj", mtlMaps,
       "# written by texshift\nnewmtl texshift\nKd 0.5 0.25 0.125\nKs 0.1 0.2 0.3\nNs 42\nd 0.75\nmap_Kd kd.png\n"
       "Pr 0.3\nmap_Pr pr.png\nPm 0.6\nmap_Pm pm.png\nKe 0.2 0.4 0.8\nmap_Ke ke.png\nmap_Bump bump.png\n"},
      {"a glTF source", "source.gltf", {"--map", "@baseColor", "kd.png", "--map", "@emissive", "ke.png"},
       "# written by texshift\nnewmtl texshift\nKd 0.5 0.6 0.7\nd 0.8\nmap_Kd kd.png\nKe 0.25 0.5 0.75\nmap_Ke ke.png\n"},
      {"a map from a file", "source.obj", {"--map", dir / "a.png", "kd.png"},
       "# written by texshift\nnewmtl texshift\nKd 1 1 1\nmap_Kd kd.png\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    std::vector<std::string> args{"--no-progress", dir / c.source, dir / "square.obj"};
    for (const std::string& word : c.maps) args.push_back(word.find(".png") != std::string::npos && word[0] != '/' ? out / word : word);
    args.insert(args.end(), {"--write-asset", out / "asset.obj"});
    const auto r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(out / "asset.mtl"), c.mtl);
  }
  TempDir out;
  WriteSquareGltf(dir / "target.glb", kSquares, {PlainMaterial()});
  const auto r = RunTool({"--no-progress", dir / "source.obj", dir / "target.glb", "--map", "@map_Kd", out / "kd.png",
                          "--map", "@map_Ke", out / "ke.png", "--write-asset", out / "asset.glb"});
  ASSERT_EQ(r.status, 0) << r.err;
  const tinygltf::Model asset = ReadGltf(out / "asset.glb");
  ASSERT_EQ(asset.materials.size(), 1u);
  EXPECT_EQ(asset.materials[0].pbrMetallicRoughness.baseColorFactor, (std::vector<double>{0.5, 0.25, 0.125, 0.75}));
  EXPECT_EQ(asset.materials[0].emissiveFactor, (std::vector<double>{0.2, 0.4, 0.8}));
  EXPECT_EQ(asset.materials[0].alphaMode, "BLEND");
}

// An FBX target's materials as written from the mesh record start from the
// factors the FBX file gives them (what the scene library reads of it).
TEST(AssetFactors, FbxTargetMaterialsKeepTheirOwnFactors) {
  TempDir dir;
  testing::WriteMesh(Square(), MeshForm::Obj, dir / "source.obj");
  WriteTwoMaterialFbx(dir / "target.fbx", 2);
  WritePng(dir / "a.png", 0.5f);
  const Mesh target = ReadBack(dir / "target.fbx");
  ASSERT_EQ(target.materials.size(), 2u);
  const MaterialFactors& left = target.materials[0].factors;
  ASSERT_TRUE(left.baseColor.has_value());
  EXPECT_NEAR((*left.baseColor)[1], 0.4, 1e-6);
  ASSERT_TRUE(left.opacity.has_value());
  EXPECT_NEAR(*left.opacity, 0.5, 1e-6);
  const auto file = RunTool({"--no-progress", dir / "source.obj", dir / "target.fbx", "--map", dir / "a.png",
                             dir / "kd.png", "--write-asset", dir / "asset.gltf"});
  ASSERT_EQ(file.status, 0) << file.err;
  const tinygltf::Model asset = ReadGltf(dir / "asset.gltf");
  ASSERT_EQ(asset.materials.size(), 2u);
  // A map from a file shows as it is: base colour 1; the rest the FBX file's own.
  EXPECT_EQ(asset.materials[0].pbrMetallicRoughness.baseColorFactor, (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(asset.materials[0].alphaMode, "BLEND");
}

// What cannot be written is refused in one line: another asset format
// before anything is read (status 2), a target position that no glTF or OBJ
// number holds at the asset's step (status 1); no output is put in place.
TEST(AssetFromMeshRecord, WhatCannotBeWrittenIsOneLine) {
  TempDir dir;
  testing::WriteMesh(Square(), MeshForm::Obj, dir / "source.obj");
  testing::WriteMesh(Square(), MeshForm::PlyBinary, dir / "target.ply");
  WritePng(dir / "a.png", 0.5f);
  const auto r = RunTool({"--no-progress", dir / "source.obj", dir / "target.ply", "--map", dir / "a.png",
                          dir / "out.png", "--write-asset", dir / "asset.ply"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "texshift: error: --write-asset " + dir / "asset.ply" + ": an asset is written as a .glb, .gltf or .obj file\n");
  EXPECT_FALSE(testing::FileExists(dir / "out.png"));
  WriteText(dir / "nan.ply",
            "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
            "property float s\nproperty float t\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
            "0 0 0 0 0\n1 0 0 1 0\n1 1 0 1 1\nnan 1 0 0 1\n3 0 1 2\n3 0 2 3\n");
  for (const char* format : {"glTF", "OBJ"}) {
    const std::string asset = dir / (std::string("nan.") + (format[0] == 'g' ? "glb" : "obj"));
    const auto n = RunTool({"--no-progress", dir / "source.obj", dir / "nan.ply", "--map", dir / "a.png", dir / "out.png",
                            "--write-asset", asset});
    EXPECT_EQ(n.status, 1);
    EXPECT_EQ(n.err, "texshift: error: " + asset + ": a vertex position is not a finite number " +
                         std::string(format == std::string("OBJ") ? "an OBJ" : "a glTF") + " file can hold\n");
    EXPECT_FALSE(testing::FileExists(dir / "out.png"));
    EXPECT_FALSE(testing::FileExists(asset));
  }
}

}  // namespace
}  // namespace texshift
