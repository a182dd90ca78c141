// glTF extensions as the reader takes them: those a file requires, those it
// only uses, and the quantised attributes of KHR_mesh_quantization.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::TempDir;

// Appends `values` to buffer 0 of `model` as a view of `stride` bytes per
// element (0: packed) and an accessor of `count` elements; returns the
// accessor's index.
template <typename T>
int AddAccessor(tinygltf::Model& model, const std::vector<T>& values, int type, int componentType, int components,
                bool normalized, std::size_t stride = 0) {
  if (model.buffers.empty()) model.buffers.resize(1);
  std::vector<unsigned char>& data = model.buffers[0].data;
  while (data.size() % 4 != 0) data.push_back(0);
  const std::size_t count = values.size() / static_cast<std::size_t>(components);
  const std::size_t element = sizeof(T) * static_cast<std::size_t>(components);
  const std::size_t step = stride == 0 ? element : stride;
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = data.size();
  view.byteLength = count * step;
  view.byteStride = stride;
  data.resize(data.size() + count * step, 0xEE);  // padding bytes the reader must skip
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(data.data() + view.byteOffset + i * step, values.data() + i * static_cast<std::size_t>(components), element);
  }
  model.bufferViews.push_back(view);
  tinygltf::Accessor a;
  a.bufferView = static_cast<int>(model.bufferViews.size()) - 1;
  a.componentType = componentType;
  a.type = type;
  a.count = count;
  a.normalized = normalized;
  model.accessors.push_back(a);
  return static_cast<int>(model.accessors.size()) - 1;
}

// A model of one node showing mesh 0, a primitive without attributes yet.
tinygltf::Model EmptyModel() {
  tinygltf::Model model;
  model.asset.version = "2.0";
  model.meshes.resize(1);
  model.meshes[0].primitives.resize(1);
  model.nodes.resize(1);
  model.nodes[0].mesh = 0;
  model.scenes.resize(1);
  model.scenes[0].nodes = {0};
  model.defaultScene = 0;
  return model;
}

// One triangle in floats, its texture coordinates inside [0, 1].
tinygltf::Model FloatTriangle() {
  tinygltf::Model model = EmptyModel();
  auto& attributes = model.meshes[0].primitives[0].attributes;
  attributes["POSITION"] = AddAccessor(model, std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, TINYGLTF_TYPE_VEC3,
                                       TINYGLTF_COMPONENT_TYPE_FLOAT, 3, false);
  attributes["TEXCOORD_0"] = AddAccessor(model, std::vector<float>{0, 1, 1, 1, 0, 0}, TINYGLTF_TYPE_VEC2,
                                         TINYGLTF_COMPONENT_TYPE_FLOAT, 2, false);
  return model;
}

void WriteModel(tinygltf::Model& model, const std::string& path) {
  tinygltf::TinyGLTF io;
  const bool binary = path.size() > 4 && path.compare(path.size() - 4, 4, ".glb") == 0;
  ASSERT_TRUE(io.WriteGltfSceneToFile(&model, path, true, true, false, binary));
}

Mesh Read(const std::string& path) {
  Mesh m;
  ReadMeshFile(path, 0, m);
  ValidateMesh(m, true);
  return m;
}

// Required extensions are read or refused by name; extensions only used
// give one warning when the reader does not apply them and the file holds
// no plain form of what they stand for.
TEST(GltfExtensions, RequiredAreReadOrRefusedUsedOnlyWarn) {
  struct Case {
    std::vector<std::string> required, used;
    const char* refused;  // the extension named in the error, or null
    const char* warning;  // what the warning says, or "" for none
  };
  const std::string tail = ", which texshift does not apply; textures are read as the file reads without ";
  const Case cases[] = {
      {{"KHR_mesh_quantization", "KHR_texture_transform"}, {}, nullptr, ""},
      {{"KHR_materials_emissive_strength", "KHR_materials_clearcoat"}, {"KHR_lights_punctual"}, nullptr, ""},
      {{"KHR_draco_mesh_compression"}, {}, "KHR_draco_mesh_compression", ""},
      {{"KHR_materials_sheen", "EXT_mesh_gpu_instancing"}, {}, "EXT_mesh_gpu_instancing", ""},
      {{}, {"KHR_draco_mesh_compression", "KHR_texture_basisu", "EXT_texture_webp"}, nullptr, ""},
      {{}, {"EXT_mesh_gpu_instancing", "KHR_texture_transform"}, nullptr, "extension \"EXT_mesh_gpu_instancing\""},
      {{}, {"A_1", "A_2", "A_3", "A_4", "A_5", "A_6"}, nullptr,
       "extensions \"A_1\", \"A_2\", \"A_3\", \"A_4\" and 2 more"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused ? c.refused : c.warning);
    tinygltf::Model model = FloatTriangle();
    model.extensionsRequired = c.required;
    model.extensionsUsed = c.used;
    for (const std::string& r : c.required) model.extensionsUsed.push_back(r);
    WriteModel(model, dir / "t.gltf");
    if (c.refused != nullptr) {
      try {
        Read(dir / "t.gltf");
        ADD_FAILURE() << "read";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "the file requires extension \"" + std::string(c.refused) + "\", which texshift does not read");
      }
      continue;
    }
    const Mesh m = Read(dir / "t.gltf");
    if (*c.warning == '\0') {
      EXPECT_EQ(m.readWarning, "");
    } else {
      const bool one = std::string(c.warning).rfind("extension ", 0) == 0;
      EXPECT_EQ(m.readWarning, "the file uses " + std::string(c.warning) + tail + (one ? "it" : "them"));
    }
  }
}

// On the command line: a required extension is one error line naming the
// file, nothing written; one only used is one warning line and the run goes on.
TEST(GltfExtensions, RunRefusesRequiredAndWarnsOfUsed) {
  TempDir dir;
  std::vector<Imf::Rgba> px(16, Imf::Rgba(0.5f, 0.25f, 0.125f, 1.0f));
  testing::WriteRgbaExr(dir / "d.exr", 0, 0, 4, 4, px);
  tinygltf::Model target = FloatTriangle();
  WriteModel(target, dir / "target.glb");
  for (const bool required : {true, false}) {
    tinygltf::Model model = FloatTriangle();
    model.extensionsUsed = {"EXT_mesh_gpu_instancing"};
    if (required) model.extensionsRequired = model.extensionsUsed;
    WriteModel(model, dir / "source.glb");
    const auto r = testing::RunTool({"--no-progress", dir / "source.glb", dir / "target.glb", "--map", dir / "d.exr",
                                     dir / "out.exr"});
    if (required) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "texshift: error: " + dir / "source.glb" +
                           ": the file requires extension \"EXT_mesh_gpu_instancing\", which texshift does not read\n");
      EXPECT_FALSE(testing::FileExists(dir / "out.exr"));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "texshift: warning: " + dir / "source.glb" +
                           ": the file uses extension \"EXT_mesh_gpu_instancing\", which texshift does not apply; "
                           "textures are read as the file reads without it\n");
      EXPECT_TRUE(testing::FileExists(dir / "out.exr"));
    }
  }
}

// What a component type holds: its least and largest values.
struct IntegerType {
  int componentType;
  double lo, hi;
};
constexpr IntegerType kByte{TINYGLTF_COMPONENT_TYPE_BYTE, -128, 127};
constexpr IntegerType kUnsignedByte{TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, 0, 255};
constexpr IntegerType kShort{TINYGLTF_COMPONENT_TYPE_SHORT, -32768, 32767};
constexpr IntegerType kUnsignedShort{TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 0, 65535};

// Integer `values` of type `t` as an accessor, each element padded to four
// bytes as vertex attributes are.
int AddIntegers(tinygltf::Model& model, const IntegerType& t, const std::vector<double>& values, int type,
                int components, bool normalized) {
  const std::size_t bytes = t.hi > 255 ? 2 : 1;
  const std::size_t stride = (bytes * static_cast<std::size_t>(components) + 3) / 4 * 4;
  if (bytes == 1) {
    std::vector<std::int8_t> v;
    for (double x : values) v.push_back(static_cast<std::int8_t>(t.lo < 0 ? x : x - 256 * (x > 127)));
    return AddAccessor(model, v, type, t.componentType, components, normalized, stride);
  }
  std::vector<std::int16_t> v;
  for (double x : values) v.push_back(static_cast<std::int16_t>(t.lo < 0 ? x : x - 65536 * (x > 32767)));
  return AddAccessor(model, v, type, t.componentType, components, normalized, stride);
}

// The value a reader of `t` gives stored integer q.
double Dequantized(const IntegerType& t, bool normalized, double q) {
  return normalized ? std::max(q / t.hi, -1.0) : q;
}

// Quantised positions and texture coordinates (with the node transform that
// dequantizes the positions, and quantised normals) read as the same
// triangle stored in floats does, within the floats' own rounding; integer
// types the extension does not allow are refused.
TEST(GltfExtensions, QuantizedAttributesReadAsTheirFloats) {
  struct Case {
    IntegerType positions, uv;
    bool normalized;
  };
  const Case cases[] = {
      {kByte, kUnsignedByte, true},         {kByte, kByte, false},
      {kUnsignedByte, kUnsignedShort, true}, {kUnsignedByte, kByte, true},
      {kShort, kShort, true},               {kShort, kUnsignedShort, false},
      {kUnsignedShort, kUnsignedByte, false}, {kUnsignedShort, kShort, false},
  };
  const double scale[3] = {0.5, 2.0, 0.25}, shift[3] = {1.0, -2.0, 3.0};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.positions.componentType) + " / " + std::to_string(c.uv.componentType) +
                 (c.normalized ? " normalized" : ""));
    const double lo = c.positions.lo, hi = c.positions.hi;
    const std::vector<double> q = {lo, lo, 0, hi, lo, 1, lo, hi, 2};
    const std::vector<double> t = {c.uv.lo, c.uv.hi, c.uv.hi, c.uv.hi, std::floor(c.uv.hi / 3), c.uv.lo};
    tinygltf::Model quantized = EmptyModel();
    auto& qa = quantized.meshes[0].primitives[0].attributes;
    qa["POSITION"] = AddIntegers(quantized, c.positions, q, TINYGLTF_TYPE_VEC3, 3, c.normalized);
    qa["TEXCOORD_0"] = AddIntegers(quantized, c.uv, t, TINYGLTF_TYPE_VEC2, 2, c.normalized);
    qa["NORMAL"] = AddIntegers(quantized, kByte, {0, 0, 127, 0, 0, 127, -128, 0, 0}, TINYGLTF_TYPE_VEC3, 3, true);
    quantized.nodes[0].scale = {scale[0], scale[1], scale[2]};
    quantized.nodes[0].translation = {shift[0], shift[1], shift[2]};
    quantized.extensionsUsed = quantized.extensionsRequired = {"KHR_mesh_quantization"};
    tinygltf::Model floats = EmptyModel();
    std::vector<float> p, uv;
    for (std::size_t i = 0; i < q.size(); ++i) p.push_back(float(Dequantized(c.positions, c.normalized, q[i]) * scale[i % 3] + shift[i % 3]));
    for (double x : t) uv.push_back(float(Dequantized(c.uv, c.normalized, x)));
    auto& fa = floats.meshes[0].primitives[0].attributes;
    fa["POSITION"] = AddAccessor(floats, p, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT, 3, false);
    fa["TEXCOORD_0"] = AddAccessor(floats, uv, TINYGLTF_TYPE_VEC2, TINYGLTF_COMPONENT_TYPE_FLOAT, 2, false);
    WriteModel(quantized, dir / "q.glb");
    WriteModel(floats, dir / "f.glb");
    const Mesh a = Read(dir / "q.glb"), b = Read(dir / "f.glb");
    ASSERT_EQ(a.flatV.size(), b.flatV.size());
    ASSERT_EQ(a.flatTC.size(), b.flatTC.size());
    for (std::size_t i = 0; i < a.flatV.size(); ++i) EXPECT_NEAR(a.flatV[i], b.flatV[i], 1e-6 * (1 + std::abs(b.flatV[i])));
    for (std::size_t i = 0; i < a.flatTC.size(); ++i) {
      EXPECT_NEAR(a.flatTC[i], b.flatTC[i], 1e-6 * (1 + std::abs(b.flatTC[i])));
    }
    // The last normal, (-128, 0, 0), is -1 along x, and every normal is a unit vector.
    ASSERT_EQ(a.flatN.size(), 9u);
    EXPECT_DOUBLE_EQ(a.flatN[6], -1.0);
    for (std::size_t v = 0; v < 3; ++v) {
      EXPECT_NEAR(std::hypot(a.flatN[3 * v], a.flatN[3 * v + 1], a.flatN[3 * v + 2]), 1.0, 1e-12);
    }
  }
  // Integers the extension does not allow: 32-bit positions, unsigned normals.
  struct Refusal {
    const char* attribute;
    int componentType, type, components;
  };
  const Refusal refusals[] = {
      {"POSITION", TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_VEC3, 3},
      {"TEXCOORD_0", TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_VEC2, 2},
      {"NORMAL", TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC3, 3},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.attribute);
    tinygltf::Model model = FloatTriangle();
    const std::vector<std::uint32_t> words(3 * static_cast<std::size_t>(r.components), 1);
    model.meshes[0].primitives[0].attributes[r.attribute] =
        AddAccessor(model, words, r.type, r.componentType, r.components, false);
    model.accessors.back().count = 3;
    WriteModel(model, dir / "bad.glb");
    try {
      Read(dir / "bad.glb");
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(r.attribute) + " (accessor"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("unexpected element type"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace texshift
