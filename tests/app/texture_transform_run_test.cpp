// KHR_texture_transform end to end: a source or target whose material reads
// its texture through a transform gives the maps of the same mesh with the
// transform baked into its UVs; transforms that are no numbers of a sane
// size are refused with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "exr_files.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::TempDir;

constexpr int kSquares = 12;  // per side of the unit square
constexpr int kTexels = 48;   // per side of the texture and the outputs

using UV = std::array<double, 2>;

// A texture reference's KHR_texture_transform as the file gives it (a field
// left out when it holds its default).
struct Transform {
  bool given = false;
  double offset[2] = {0, 0};
  double rotation = 0;
  double scale[2] = {1, 1};
  int texCoord = -1;  // none
};

// Where a renderer reads the texture for glTF coordinate uv (v down).
UV Apply(const Transform& t, UV uv) {
  if (!t.given) return uv;
  const double u = uv[0] * t.scale[0], v = uv[1] * t.scale[1];
  const double c = std::cos(t.rotation), s = std::sin(t.rotation);
  return {t.offset[0] + c * u + s * v, t.offset[1] - s * u + c * v};
}

tinygltf::Value Pair(const double* v) {
  return tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(v[0]), tinygltf::Value(v[1])});
}

// How a square mesh is written: its glTF UVs at point (x, y) of the square,
// the attribute set that holds them (the sets below it hold zeros), and its
// material's texture (none when `image` is empty) with its texCoord and
// transform; `raw` replaces the transform's object when not null.
struct SquareGlb {
  std::function<UV(double, double)> uv;
  int uvSet = 0;
  std::string image{};  // the texture file's bytes
  int texCoord = 0;
  Transform transform{};
  const tinygltf::Value* raw = nullptr;
  // When not 0, the UVs are stored as unsigned shorts, not normalized, of
  // `quantize` steps per unit (KHR_mesh_quantization).
  int quantize = 0;
};

void WriteSquare(const SquareGlb& s, const std::string& path) {
  tinygltf::Model model;
  model.asset.version = "2.0";
  model.buffers.resize(1);
  std::vector<unsigned char>& data = model.buffers[0].data;
  const auto view = [&](const void* bytes, std::size_t size) {
    while (data.size() % 4 != 0) data.push_back(0);
    tinygltf::BufferView v;
    v.buffer = 0;
    v.byteOffset = data.size();
    v.byteLength = size;
    data.insert(data.end(), static_cast<const unsigned char*>(bytes), static_cast<const unsigned char*>(bytes) + size);
    model.bufferViews.push_back(v);
    return static_cast<int>(model.bufferViews.size() - 1);
  };
  const auto accessor = [&](const std::vector<float>& values, int type, int components) {
    tinygltf::Accessor a;
    a.bufferView = view(values.data(), 4 * values.size());
    a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    a.type = type;
    a.count = values.size() / static_cast<std::size_t>(components);
    model.accessors.push_back(a);
    return static_cast<int>(model.accessors.size() - 1);
  };
  std::vector<float> p, t;
  for (int j = 0; j < kSquares; ++j) {
    for (int i = 0; i < kSquares; ++i) {
      const int quad[6][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j}, {i + 1, j + 1}, {i, j + 1}};
      for (const auto& c : quad) {
        const double x = double(c[0]) / kSquares, y = double(c[1]) / kSquares;
        const UV w = s.uv(x, y);
        p.insert(p.end(), {float(x), float(y), 0.0f});
        t.insert(t.end(), {float(w[0]), float(w[1])});
      }
    }
  }
  tinygltf::Primitive primitive;
  primitive.attributes["POSITION"] = accessor(p, TINYGLTF_TYPE_VEC3, 3);
  model.accessors.back().minValues = {0, 0, 0};
  model.accessors.back().maxValues = {1, 1, 0};
  for (int set = 0; set <= s.uvSet; ++set) {
    primitive.attributes["TEXCOORD_" + std::to_string(set)] =
        accessor(set == s.uvSet ? t : std::vector<float>(t.size(), 0.0f), TINYGLTF_TYPE_VEC2, 2);
  }
  if (s.quantize != 0) {
    std::vector<std::uint16_t> q;
    for (float w : t) q.push_back(static_cast<std::uint16_t>(std::lround(w * s.quantize)));
    tinygltf::Accessor& a = model.accessors.back();
    a.bufferView = view(q.data(), 2 * q.size());
    a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    model.extensionsUsed.push_back("KHR_mesh_quantization");
    model.extensionsRequired.push_back("KHR_mesh_quantization");
  }
  if (!s.image.empty()) {
    tinygltf::Image image;
    image.bufferView = view(s.image.data(), s.image.size());
    image.mimeType = "image/x-exr";
    model.images.push_back(image);
    model.textures.emplace_back();
    model.textures[0].source = 0;
    tinygltf::Material material;
    material.name = "m";
    tinygltf::TextureInfo& info = material.pbrMetallicRoughness.baseColorTexture;
    info.index = 0;
    info.texCoord = s.texCoord;
    const Transform& x = s.transform;
    if (s.raw != nullptr) {
      info.extensions["KHR_texture_transform"] = *s.raw;
    } else if (x.given) {
      tinygltf::Value::Object e;
      if (x.offset[0] != 0 || x.offset[1] != 0) e["offset"] = Pair(x.offset);
      if (x.rotation != 0) e["rotation"] = tinygltf::Value(x.rotation);
      if (x.scale[0] != 1 || x.scale[1] != 1) e["scale"] = Pair(x.scale);
      if (x.texCoord >= 0) e["texCoord"] = tinygltf::Value(x.texCoord);
      info.extensions["KHR_texture_transform"] = tinygltf::Value(e);
    }
    if (x.given || s.raw != nullptr) {
      model.extensionsUsed.push_back("KHR_texture_transform");
      model.extensionsRequired.push_back("KHR_texture_transform");
    }
    model.materials.push_back(material);
    primitive.material = 0;
  }
  model.meshes.emplace_back();
  model.meshes[0].primitives.push_back(primitive);
  model.nodes.emplace_back();
  model.nodes[0].mesh = 0;
  model.scenes.emplace_back();
  model.scenes[0].nodes = {0};
  model.defaultScene = 0;
  tinygltf::TinyGLTF io;
  ASSERT_TRUE(io.WriteGltfSceneToFile(&model, path, false, true, false, true));
}

// A texture of smooth ramps in both directions (so that a shift, turn or
// mirror of the lookup shows), as EXR bytes.
std::string RampTexture(const TempDir& dir) {
  std::vector<Imf::Rgba> px;
  for (int y = 0; y < kTexels; ++y) {
    for (int x = 0; x < kTexels; ++x) {
      const float u = (x + 0.5f) / kTexels, v = (y + 0.5f) / kTexels;
      px.emplace_back(u, v, 0.5f + 0.5f * std::sin(6.0f * u + 3.0f * v * v), 1.0f);
    }
  }
  testing::WriteRgbaExr(dir / "ramp.exr", 0, 0, kTexels, kTexels, px);
  return testing::ReadText(dir / "ramp.exr");
}

// How two RGBA EXR results differ: the largest difference of a channel
// among the texels both cover, and the share of the covered texels that
// only one covers (an edge texel's centre on a face's border may fall
// either way once the UVs are rounded to floats).
struct Difference {
  double most = 0.0;
  double uncommon = 0.0;
};
Difference Compare(const std::string& a, const std::string& b) {
  const testing::RgbaImage x = testing::ReadRgbaExr(a), y = testing::ReadRgbaExr(b);
  if (x.width != y.width || x.height != y.height) return {1.0, 1.0};
  Difference d;
  std::size_t both = 0, one = 0;
  for (std::size_t i = 0; i < x.px.size(); ++i) {
    const bool p = x.px[i].a > 0.5f, q = y.px[i].a > 0.5f;
    one += p != q;
    if (!p || !q) continue;
    ++both;
    const float u[3] = {x.px[i].r, x.px[i].g, x.px[i].b}, v[3] = {y.px[i].r, y.px[i].g, y.px[i].b};
    for (int c = 0; c < 3; ++c) d.most = std::max(d.most, std::abs(double(u[c]) - double(v[c])));
  }
  d.uncommon = both == 0 ? 1.0 : double(one) / double(both + one);
  return d;
}

// Whether results `a` and `b` are the same map: equal where both cover,
// covering the same texels but a few on the edges.
void ExpectSame(const std::string& a, const std::string& b) {
  const Difference d = Compare(a, b);
  EXPECT_LT(d.most, 2e-3);
  EXPECT_LT(d.uncommon, 0.01);
}

// Whether they differ plainly: in value or in what they cover.
void ExpectOther(const std::string& a, const std::string& b) {
  const Difference d = Compare(a, b);
  EXPECT_TRUE(d.most > 0.05 || d.uncommon > 0.05) << d.most << " " << d.uncommon;
}

testing::RunResult Carry(const TempDir& dir, const std::string& source, const std::string& target,
                         const std::string& out, const std::string& method, int uvSet) {
  return testing::RunTool({"--method", method, "--seed", "5", "--no-progress", "--uv-set", std::to_string(uvSet),
                           "--size", std::to_string(kTexels) + "x" + std::to_string(kTexels), dir / source,
                           dir / target, "--map", "@baseColor", dir / out});
}

UV Half(double x, double y) { return {0.5 * x, 0.5 * y}; }
UV HalfTransposed(double x, double y) { return {0.5 * y + 0.1, 0.5 * x + 0.05}; }

// The transforms of the tables: each keeps the half square's UVs inside the
// texture, so that only where a texel is read differs.
struct Case {
  const char* name;
  Transform transform;
};
std::vector<Case> Cases() {
  const auto make = [](double ox, double oy, double r, double sx, double sy, int texCoord) {
    Transform t;
    t.given = true;
    t.offset[0] = ox, t.offset[1] = oy, t.rotation = r, t.scale[0] = sx, t.scale[1] = sy, t.texCoord = texCoord;
    return t;
  };
  return {
      {"offset", make(0.25, 0.375, 0, 1, 1, -1)},
      {"quarter turn", make(0, 0.75, M_PI / 2, 1, 1, -1)},
      {"turn, offset", make(0.2, 0.2, 0.3, 1, 1, -1)},
      {"scale", make(0, 0, 0, 1.5, 0.75, -1)},
      {"mirror", make(1, 0, 0, -1, 1, -1)},
      {"texCoord", make(0.125, 0, 0, 1, 1, 1)},
  };
}

// Through @NAME, a source whose texture has a transform gives the maps of
// the source with the transform baked into its UVs, by either method; the
// source read without the transform gives others.
TEST(TextureTransform, SourceReadsAsWithTheTransformBakedIn) {
  TempDir dir;
  const std::string image = RampTexture(dir);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Transform& t = c.transform;
    const int set = std::max(0, t.texCoord);
    WriteSquare(SquareGlb{[](double x, double y) { return UV{y, x}; }, set}, dir / "target.glb");
    SquareGlb transformed{Half, set, image, 0, t};
    SquareGlb baked{[&](double x, double y) { return Apply(t, Half(x, y)); }, set, image, set};
    SquareGlb plain{Half, set, image, set};
    WriteSquare(transformed, dir / "transformed.glb");
    WriteSquare(baked, dir / "baked.glb");
    WriteSquare(plain, dir / "plain.glb");
    for (const char* method : {"texel", "sample"}) {
      SCOPED_TRACE(method);
      const bool texel = std::string(method) == "texel";
      for (const char* name : {"transformed", "baked", "plain"}) {
        if (!texel && std::string(name) == "plain") continue;
        const auto r = Carry(dir, std::string(name) + ".glb", "target.glb", std::string(name) + ".exr", method, set);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
      }
      ExpectSame(dir / "transformed.exr", dir / "baked.exr");
      if (texel) ExpectOther(dir / "transformed.exr", dir / "plain.exr");
    }
  }
}

// On the target side, an @NAME output is painted where the target's own
// material reads its texture: through the target's transform it shows what
// the target with the transform baked in shows.
TEST(TextureTransform, TargetPaintedThroughItsTransform) {
  TempDir dir;
  const std::string image = RampTexture(dir);
  WriteSquare(SquareGlb{[](double x, double y) { return UV{x, y}; }, 1, image, 1}, dir / "source.glb");
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Transform& t = c.transform;
    // The run reads set 1: the texture's own texCoord, or 0 overridden by
    // the transform's. The target's images are never read.
    WriteSquare(SquareGlb{HalfTransposed, 1, image, t.texCoord < 0 ? 1 : 0, t}, dir / "transformed.glb");
    WriteSquare(SquareGlb{[&](double x, double y) { return Apply(t, HalfTransposed(x, y)); }, 1, image, 1},
                dir / "baked.glb");
    WriteSquare(SquareGlb{HalfTransposed, 1, image, 1}, dir / "plain.glb");
    for (const char* method : {"texel", "sample"}) {
      SCOPED_TRACE(method);
      const bool texel = std::string(method) == "texel";
      for (const char* name : {"transformed", "baked", "plain"}) {
        if (!texel && std::string(name) == "plain") continue;
        const auto r = Carry(dir, "source.glb", std::string(name) + ".glb", std::string(name) + ".exr", method, 1);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
      }
      ExpectSame(dir / "transformed.exr", dir / "baked.exr");
      if (texel) ExpectOther(dir / "transformed.exr", dir / "plain.exr");
    }
  }
}

// Transforms that are no numbers, not finite or absurd, a texCoord that
// names no set, and what cannot be painted through a target's transform,
// are refused with one line naming the file, nothing written.
TEST(TextureTransform, BadTransformsAreOneLine) {
  TempDir dir;
  const std::string image = RampTexture(dir);
  using V = tinygltf::Value;
  const auto object = [](const char* key, V value) { return V(V::Object{{key, value}}); };
  struct Bad {
    V raw;
    bool onTarget;
    const char* out;
    const char* reason;
  };
  const std::string lead = "material \"m\" baseColor: KHR_texture_transform ";
  const Bad cases[] = {
      {object("offset", V(V::Array{V(1e9), V(0.0)})), false, "out.exr",
       "offset [1e+09, 0]: not a finite number of at most 65536 in size"},
      {object("scale", V(V::Array{V(1.0), V(-1e300)})), true, "out.exr",
       "scale [1, -1e+300]: not a finite number of at most 65536 in size"},
      {object("rotation", V(1e7)), false, "out.exr", "rotation 10000000: not a finite number of at most 65536 in size"},
      {object("rotation", V(std::string("quarter"))), false, "out.exr", "rotation is not a number"},
      {object("scale", V(V::Array{V(2.0)})), false, "out.exr", "scale is not two numbers"},
      {object("texCoord", V(9)), false, "out.exr", "texCoord 9: not a texture-coordinate set texshift reads (0 to 7)"},
      {object("texCoord", V(0.5)), true, "out.exr",
       "texCoord 0.5: not a texture-coordinate set texshift reads (0 to 7)"},
      {object("offset", V(V::Array{V(0.5), V(0.0)})), true, "out.<UDIM>.exr", nullptr},
      {object("texCoord", V(1)), true, "out.exr", nullptr},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.reason ? c.reason : c.out);
    SquareGlb bad{Half, 0, image, 0};
    bad.raw = &c.raw;
    WriteSquare(bad, dir / "bad.glb");
    WriteSquare(SquareGlb{Half, 0, image, 0}, dir / "good.glb");
    const std::string source = c.onTarget ? "good.glb" : "bad.glb";
    const auto r = testing::RunTool({"--method", "texel", "--no-progress", dir / source, dir / (c.onTarget ? "bad.glb" : "good.glb"), "--map", "@baseColor",
                                     dir / c.out});
    EXPECT_EQ(r.status, 1);
    std::string reason = c.reason ? lead + c.reason : "";
    if (c.reason == nullptr) {
      reason = std::string(c.out).find("<UDIM>") != std::string::npos
                   ? "material \"m\" baseColor is read through a texture transform; a tile set output (" + dir / c.out +
                         ") cannot be painted through it"
                   : "material \"m\" baseColor is painted in texture coordinates 1, not in the set the run reads";
    }
    EXPECT_EQ(r.err, "texshift: error: " + dir / "bad.glb" + ": " + reason + "\n");
    EXPECT_TRUE(testing::ListDir(dir.path).size() == 3u) << "nothing written";
  }
}

// A map given as a file is read at the mesh's own UVs: one warning line
// when the source's material reads its texture through a transform, none
// without one.
TEST(TextureTransform, FileMapsSayTheyDoNotFollowIt) {
  TempDir dir;
  const std::string image = RampTexture(dir);
  WriteSquare(SquareGlb{[](double x, double y) { return UV{y, x}; }}, dir / "target.glb");
  for (const bool given : {true, false}) {
    SquareGlb source{Half, 0, image, 0};
    source.transform = Cases()[0].transform;
    source.transform.given = given;
    WriteSquare(source, dir / "source.glb");
    const auto r = testing::RunTool({"--method", "texel", "--no-progress", dir / "source.glb", dir / "target.glb",
                                     "--map", dir / "ramp.exr", dir / "out.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, given ? "texshift: warning: " + dir / "source.glb" +
                                 ": material \"m\" baseColor is read through a texture transform, which a map given as "
                                 "a file does not follow (the file is read at the mesh's own UVs; @baseColor follows "
                                 "it)\n"
                           : "");
  }
}

// Integer texture coordinates (KHR_mesh_quantization, not normalized) are
// dequantized by the texture transform the file gives them: the maps are
// those of the same source in floats.
TEST(TextureTransform, QuantizedUvsDequantizedByTheirTransform) {
  TempDir dir;
  const std::string image = RampTexture(dir);
  WriteSquare(SquareGlb{[](double x, double y) { return UV{y, x}; }}, dir / "target.glb");
  constexpr int kSteps = 1200;  // the half square's UVs fall on whole steps
  SquareGlb quantized{Half, 0, image, 0};
  quantized.quantize = kSteps;
  quantized.transform.given = true;
  quantized.transform.scale[0] = quantized.transform.scale[1] = 1.0 / kSteps;
  WriteSquare(quantized, dir / "quantized.glb");
  WriteSquare(SquareGlb{Half, 0, image, 0}, dir / "floats.glb");
  for (const char* name : {"quantized", "floats"}) {
    const auto r = Carry(dir, std::string(name) + ".glb", "target.glb", std::string(name) + ".exr", "texel", 0);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  ExpectSame(dir / "quantized.exr", dir / "floats.exr");
}

// The square as an OBJ file, each vertex's UV its (x, y), using material
// "m" of `mtl`.
std::string SquareObj(const std::string& mtl) {
  std::string text = "mtllib " + mtl + "\nusemtl m\n";
  for (int j = 0; j <= kSquares; ++j) {
    for (int i = 0; i <= kSquares; ++i) {
      const std::string x = std::to_string(double(i) / kSquares), y = std::to_string(double(j) / kSquares);
      text += "v " + x + " " + y + " 0\nvt " + x + " " + y + "\n";
    }
  }
  for (int j = 0; j < kSquares; ++j) {
    for (int i = 0; i < kSquares; ++i) {
      const int a = 1 + i + j * (kSquares + 1), b = a + 1, c = b + kSquares + 1, d = a + kSquares + 1;
      for (const auto& f : {std::array<int, 3>{a, b, c}, std::array<int, 3>{a, c, d}}) {
        text += "f";
        for (int v : f) text += " " + std::to_string(v) + "/" + std::to_string(v);
        text += "\n";
      }
    }
  }
  return text;
}

// An OBJ source's @map_Kd stands for a glTF target's baseColor, so it is
// painted through that texture's transform; a map given as a file is not,
// and an asset naming it there says so in one warning line.
TEST(TextureTransform, TargetSlotsByTheirGltfNames) {
  TempDir dir;
  const std::string image = RampTexture(dir);
  testing::WriteText(dir / "s.mtl", "newmtl m\nmap_Kd ramp.exr\n");
  testing::WriteText(dir / "source.obj", SquareObj("s.mtl"));
  const Transform t = Cases()[2].transform;
  WriteSquare(SquareGlb{HalfTransposed, 0, image, 0, t}, dir / "transformed.glb");
  WriteSquare(SquareGlb{[&](double x, double y) { return Apply(t, HalfTransposed(x, y)); }, 0, image, 0},
              dir / "baked.glb");
  for (const char* name : {"transformed", "baked"}) {
    const auto r = testing::RunTool({"--method", "texel", "--no-progress", dir / "source.obj",
                                     dir / (std::string(name) + ".glb"), "--map", "@map_Kd",
                                     dir / (std::string(name) + ".exr")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  ExpectSame(dir / "transformed.exr", dir / "baked.exr");
  const auto r = testing::RunTool({"--method", "texel", "--no-progress", dir / "source.obj", dir / "transformed.glb",
                                   "--map", dir / "ramp.exr", dir / "file.png", "--write-asset", dir / "asset.glb"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "texshift: warning: " + dir / "transformed.glb" +
                       ": material \"m\" baseColor is read through a texture transform, which " + dir / "file.png" +
                       " (a map given as a file) is not painted through; the asset shows it moved\n");
}

}  // namespace
}  // namespace texshift
