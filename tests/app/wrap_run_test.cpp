// Wrap modes the files declare, read and painted by whole runs: glTF
// samplers on the source and the target side, given as files and as @NAME
// maps, MTL -clamp, the --wrap and --clamp overrides, and the warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "app/material_inputs.hpp"
#include "app/wrap_rules.hpp"
#include "mesh/mesh.hpp"
#include "mesh_formats.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ReadRgbaExr;
using testing::RgbaImage;
using testing::RunTool;
using testing::TempDir;
using testing::WriteText;

using UV = std::array<double, 2>;
using Layout = std::function<UV(double, double)>;

constexpr int kSquares = 24;  // the surface's grid, squares a side
constexpr int kTexture = 64;  // the source texture's size
constexpr int kOut = 64;      // the results' size
constexpr double kPi = 3.14159265358979323846;

// The surface: the unit square bent into a shallow arch (so that no layout
// is a plain projection of it), point (x, y) of the grid.
std::array<float, 3> Point(double x, double y) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(0.2 * std::sin(kPi * x))};
}

// The colour painted at texture UV (u, v) in [0, 1]², as R, G, B.
std::array<double, 3> Paint(double u, double v) {
  return {0.1 + 0.8 * u, 0.1 + 0.8 * v, 0.5 + 0.3 * std::sin(2.0 * kPi * u) * std::cos(kPi * v)};
}

// The source texture: Paint at each texel's centre.
void WriteSourceTexture(const std::string& path) {
  std::vector<Imf::Rgba> px(static_cast<std::size_t>(kTexture) * kTexture);
  for (int y = 0; y < kTexture; ++y) {
    for (int x = 0; x < kTexture; ++x) {
      const auto c = Paint((x + 0.5) / kTexture, 1.0 - (y + 0.5) / kTexture);
      px[static_cast<std::size_t>(y) * kTexture + x] = Imf::Rgba(half(float(c[0])), half(float(c[1])), half(float(c[2])), half(1.0f));
    }
  }
  testing::WriteRgbaExr(path, 0, 0, kTexture, kTexture, px);
}

// How a glTF file's one material names its base colour texture: `image`
// (a URI beside the file; empty: no material), with a sampler of wrapT
// `wrapT` and wrapS `wrapS`, or none when `sampler` is false.
struct GltfMaterial {
  std::string image;
  bool sampler = true;
  int wrapT = TINYGLTF_TEXTURE_WRAP_REPEAT;
  int wrapS = TINYGLTF_TEXTURE_WRAP_REPEAT;
};

// Writes the surface as a .gltf file (buffers embedded) with `layout`
// giving each grid point's UV (v upward, as the tool reads it).
void WriteSurface(const std::string& path, const Layout& layout, const GltfMaterial& material) {
  tinygltf::Model model;
  std::vector<float> p, t;
  for (int j = 0; j < kSquares; ++j) {
    for (int i = 0; i < kSquares; ++i) {
      const int quad[6][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j}, {i + 1, j + 1}, {i, j + 1}};
      for (const auto& c : quad) {
        const double x = double(c[0]) / kSquares, y = double(c[1]) / kSquares;
        const auto q = Point(x, y);
        const UV w = layout(x, y);
        p.insert(p.end(), q.begin(), q.end());
        t.insert(t.end(), {float(w[0]), float(1.0 - w[1])});  // glTF's v runs down the image
      }
    }
  }
  tinygltf::Primitive primitive;
  primitive.attributes["POSITION"] = testing::AddFloatAccessor(model, p, TINYGLTF_TYPE_VEC3, p.size() / 3);
  primitive.attributes["TEXCOORD_0"] = testing::AddFloatAccessor(model, t, TINYGLTF_TYPE_VEC2, t.size() / 2);
  model.accessors[0].minValues = {0, 0, 0};
  model.accessors[0].maxValues = {1, 1, 0.2};
  if (!material.image.empty()) {
    tinygltf::Image image;
    image.uri = material.image;
    model.images.push_back(image);
    tinygltf::Texture texture;
    texture.source = 0;
    if (material.sampler) {
      tinygltf::Sampler sampler;
      sampler.wrapS = material.wrapS;
      sampler.wrapT = material.wrapT;
      model.samplers.push_back(sampler);
      texture.sampler = 0;
    }
    model.textures.push_back(texture);
    tinygltf::Material m;
    m.name = "skin";
    m.pbrMetallicRoughness.baseColorTexture.index = 0;
    model.materials.push_back(m);
    primitive.material = 0;
  }
  tinygltf::Mesh mesh;
  mesh.primitives.push_back(primitive);
  model.meshes.push_back(mesh);
  testing::AddMeshScene(model, tinygltf::Node());
  tinygltf::TinyGLTF io;
  ASSERT_TRUE(io.WriteGltfSceneToFile(&model, path, false, true, false, false));
}

// The layouts: the helmet's (v from 1 to 2), one in the unit square, and a
// re-unwrapped one (transposed, inside [0.05, 0.95]²).
UV Lifted(double x, double y) { return {x, y + 1.0}; }
UV Unit(double x, double y) { return {x, y}; }
UV Unwrapped(double x, double y) { return {0.05 + 0.9 * y, 0.05 + 0.9 * x}; }

// A result against what it should hold: `expect(u, v, covered)` gives the
// colour at the texel centre (u, v) of the result, setting `covered` when the
// texel should hold one. The mean error over the texels both cover, in 8-bit
// levels, and how many of the expected texels the result covers.
struct Score {
  double mae = 0.0;
  int covered = 0, expected = 0;
};
Score Compare(const RgbaImage& result, const std::function<std::array<double, 3>(double, double, bool&)>& expect) {
  Score s;
  double sum = 0.0;
  int n = 0;
  for (int y = 0; y < result.height; ++y) {
    for (int x = 0; x < result.width; ++x) {
      bool covered = false;
      const auto want = expect((x + 0.5) / result.width, 1.0 - (y + 0.5) / result.height, covered);
      if (!covered) continue;
      ++s.expected;
      const Imf::Rgba& got = result.px[static_cast<std::size_t>(y) * result.width + x];
      if (!(float(got.a) > 0.5f)) continue;
      ++s.covered;
      const float c[3] = {float(got.r), float(got.g), float(got.b)};
      for (int k = 0; k < 3; ++k, ++n) sum += std::fabs(c[k] - want[static_cast<std::size_t>(k)]) * 255.0;
    }
  }
  s.mae = n > 0 ? sum / n : 0.0;
  return s;
}

// The colour of the re-unwrapped target's texel (u, v), its surface point
// read from the source layout's texture coordinate `read(x, y)`.
std::function<std::array<double, 3>(double, double, bool&)> OnUnwrapped(const std::function<UV(double, double)>& read) {
  return [read](double u, double v, bool& covered) {
    const double x = (v - 0.05) / 0.9, y = (u - 0.05) / 0.9;
    // Texels along the layout's border straddle it: left out.
    const double margin = 1.0 / kOut;
    covered = x > margin && x < 1.0 - margin && y > margin && y < 1.0 - margin;
    const UV at = read(x, y);
    return Paint(at[0], at[1]);
  };
}

struct WrapRun : ::testing::Test {
  TempDir dir;
  void SetUp() override {
    WriteSourceTexture(dir / "albedo.exr");
    WriteSurface(dir / "target.gltf", Unwrapped, GltfMaterial{});
  }
  // Runs the tool with `args` after the common ones; expects status 0.
  testing::RunResult Run(const std::vector<std::string>& args, const std::string& method = "texel") {
    std::vector<std::string> all = {"--method", method, "--no-progress", "--size", "64x64", "--seed", "3"};
    all.insert(all.end(), args.begin(), args.end());
    const testing::RunResult r = RunTool(all);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
};

// The helmet's case: the source's UVs lie in v 1..2, its sampler repeats.
// Given as a file and as @baseColor, the texture reads alike, close to the
// exact answer, with both methods; without a sampler, glTF's default is
// REPEAT too.
TEST_F(WrapRun, RepeatedSourceReadsAlikeAsAFileAndAsItsMaterial) {
  for (const bool sampler : {true, false}) {
    WriteSurface(dir / "source.gltf", Lifted, GltfMaterial{"albedo.exr", sampler});
    for (const std::string method : {"texel", "sample"}) {
      SCOPED_TRACE(method + (sampler ? " REPEAT sampler" : " no sampler"));
      const auto file = Run({dir / "source.gltf", dir / "target.gltf", "--map", dir / "albedo.exr", dir / "file.exr"}, method);
      const auto name = Run({dir / "source.gltf", dir / "target.gltf", "--map", "@baseColor", dir / "name.exr"}, method);
      EXPECT_EQ(file.err, "");
      const auto exact = OnUnwrapped([](double x, double y) { return UV{x, y}; });
      const Score fromFile = Compare(ReadRgbaExr(dir / "file.exr"), exact);
      const Score fromName = Compare(ReadRgbaExr(dir / "name.exr"), exact);
      std::printf("%s, %s: MAE against the exact answer, file %.4f, @baseColor %.4f levels\n", method.c_str(),
                  sampler ? "REPEAT sampler" : "no sampler", fromFile.mae, fromName.mae);
      EXPECT_EQ(fromFile.covered, fromFile.expected);
      EXPECT_EQ(fromName.covered, fromName.expected);
      EXPECT_NEAR(fromFile.mae, fromName.mae, 0.01);
      EXPECT_LT(fromFile.mae, method == "texel" ? 1.0 : 3.0);
    }
  }
}

// A sampler's other modes, as a file and as @baseColor: mirrored, v 1..2
// reads 1 - y; held at the edge, it reads the texture's top row; --wrap and
// --clamp override what the file declares.
TEST_F(WrapRun, MirroredAndClampedSourcesAndTheOverrides) {
  const double top = 1.0 - 0.5 / kTexture;
  struct Case {
    const char* name;
    int wrapT;
    std::vector<std::string> options;
    std::function<UV(double, double)> read;
  };
  const std::vector<Case> cases = {
      {"mirrored", TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT, {}, [](double x, double y) { return UV{x, 1.0 - y}; }},
      {"clamped", TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE, {}, [top](double x, double) { return UV{x, top}; }},
      {"--clamp over REPEAT", TINYGLTF_TEXTURE_WRAP_REPEAT, {"--clamp"}, [top](double x, double) { return UV{x, top}; }},
      {"--wrap over CLAMP_TO_EDGE", TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE, {"--wrap"}, [](double x, double y) { return UV{x, y}; }},
  };
  for (const Case& c : cases) {
    WriteSurface(dir / "source.gltf", Lifted, GltfMaterial{"albedo.exr", true, c.wrapT});
    for (const std::string method : {"texel", "sample"}) {
      for (const std::string input : {"file", "@baseColor"}) {
        SCOPED_TRACE(std::string(c.name) + ", " + method + ", " + input);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {dir / "source.gltf", dir / "target.gltf", "--map",
                                 input == "file" ? dir / "albedo.exr" : input, dir / "out.exr"});
        Run(args, method);
        const Score s = Compare(ReadRgbaExr(dir / "out.exr"), OnUnwrapped(c.read));
        EXPECT_EQ(s.covered, s.expected);
        EXPECT_LT(s.mae, method == "texel" ? 1.5 : 3.0);
      }
    }
  }
}

// A file no material names, on a source whose UVs leave [0, 1], is read
// repeated with one warning giving the share outside; an OBJ source's MTL
// texture is held at the edge with -clamp on and repeats without it, as a
// file and as an @NAME map alike.
TEST_F(WrapRun, UnnamedFilesWarnAndObjSourcesKeepTheirRule) {
  WriteSurface(dir / "source.gltf", Lifted, GltfMaterial{"other.exr"});
  WriteSourceTexture(dir / "other.exr");
  const auto r = Run({dir / "source.gltf", dir / "target.gltf", "--map", dir / "albedo.exr", dir / "out.exr"});
  EXPECT_EQ(r.err, "texshift: warning: " + dir / "albedo.exr" +
                       ": 100.0% of the source's UV area lies outside [0, 1] and no material of " + dir / "source.gltf" +
                       " names this file; read as REPEAT, as glTF's default sampler (give --clamp to hold UVs at the "
                       "edge instead)\n");
  Score s = Compare(ReadRgbaExr(dir / "out.exr"), OnUnwrapped([](double x, double y) { return UV{x, y}; }));
  EXPECT_LT(s.mae, 1.0);

  // The same surface as OBJ, its material's texture held at the edge by -clamp on.
  std::string obj = "mtllib m.mtl\nusemtl skin\n";
  for (int j = 0; j <= kSquares; ++j) {
    for (int i = 0; i <= kSquares; ++i) {
      const auto q = Point(double(i) / kSquares, double(j) / kSquares);
      const UV w = Lifted(double(i) / kSquares, double(j) / kSquares);
      obj += "v " + std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]) + "\n";
      obj += "vt " + std::to_string(w[0]) + " " + std::to_string(w[1]) + "\n";
    }
  }
  for (int j = 0; j < kSquares; ++j) {
    for (int i = 0; i < kSquares; ++i) {
      const int a = j * (kSquares + 1) + i + 1, b = a + 1, c = a + kSquares + 2, d = a + kSquares + 1;
      for (const auto& t : {std::array<int, 3>{a, b, c}, std::array<int, 3>{a, c, d}}) {
        obj += "f";
        for (const int k : t) obj += " " + std::to_string(k) + "/" + std::to_string(k);
        obj += "\n";
      }
    }
  }
  WriteText(dir / "source.obj", obj);
  const double top = 1.0 - 0.5 / kTexture;
  const auto clamped = OnUnwrapped([top](double x, double) { return UV{x, top}; });
  const auto repeated = OnUnwrapped([](double x, double y) { return UV{x, y}; });
  for (const char* clamp : {"on", "off"}) {
    SCOPED_TRACE(clamp);
    WriteText(dir / "m.mtl", std::string("newmtl skin\nmap_Kd -clamp ") + clamp + " albedo.exr\n");
    const auto asFile = Run({dir / "source.obj", dir / "target.gltf", "--map", dir / "albedo.exr", dir / "file.exr"});
    EXPECT_EQ(asFile.err, "");
    s = Compare(ReadRgbaExr(dir / "file.exr"), std::string(clamp) == "on" ? clamped : repeated);
    EXPECT_EQ(s.covered, s.expected);
    EXPECT_LT(s.mae, 1.5);
    const auto asName = Run({dir / "source.obj", dir / "target.gltf", "--map", "@map_Kd", dir / "name.exr"});
    EXPECT_EQ(asName.err, "");
    s = Compare(ReadRgbaExr(dir / "name.exr"), std::string(clamp) == "on" ? clamped : repeated);
    EXPECT_EQ(s.covered, s.expected);
    EXPECT_LT(s.mae, 1.5);
  }

  // A file its MTL does not name is held at the edge, as ever, and said so;
  // under --strict that default fails the run and writes nothing.
  WriteText(dir / "m.mtl", "newmtl skin\nmap_Kd other.exr\n");
  const auto unnamed = Run({dir / "source.obj", dir / "target.gltf", "--map", dir / "albedo.exr", dir / "held.exr"});
  EXPECT_EQ(unnamed.err, "texshift: warning: " + dir / "albedo.exr" +
                             ": 100.0% of the source's UV area lies outside [0, 1] and no MTL texture of " +
                             dir / "source.obj" +
                             " is this file; read held at the edge texels (give --wrap to repeat it, or --clamp to "
                             "say so)\n");
  s = Compare(ReadRgbaExr(dir / "held.exr"), clamped);
  EXPECT_LT(s.mae, 1.5);
  EXPECT_EQ(Run({dir / "source.obj", dir / "target.gltf", "--map", dir / "albedo.exr", dir / "held.exr", "--clamp"}).err,
            "");
  std::filesystem::remove(dir / "held.exr");
  const auto strict = RunTool({"--no-progress", "--size", "64x64", "--strict", dir / "source.obj", dir / "target.gltf",
                               "--map", dir / "albedo.exr", dir / "held.exr"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("texshift: error: " + dir / "albedo.exr" + ": 100.0% of the source's UV area"),
            std::string::npos)
      << strict.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "held.exr"));
}

// The target side: a target whose UVs lie in v 1..2 is painted where its
// sampler puts them (before, nothing was written): repeated for a file
// output and for an @NAME output whose target texture repeats, mirrored for
// one that mirrors, and nowhere for one held at the edge (or with --clamp).
TEST_F(WrapRun, TargetsOutsideTheUnitSquareArePaintedByTheirOwnRule) {
  WriteSurface(dir / "source.gltf", Unit, GltfMaterial{"albedo.exr"});
  // Target texel (u, v) of the lifted layout is point (u, v - 1 + 1) = (u, v)
  // repeated, (u, 1 - v) mirrored.
  const auto identity = [](double u, double v, bool& covered) {
    covered = u > 1.0 / kOut && u < 1.0 - 1.0 / kOut && v > 1.0 / kOut && v < 1.0 - 1.0 / kOut;
    return Paint(u, v);
  };
  const auto mirrored = [](double u, double v, bool& covered) {
    covered = u > 1.0 / kOut && u < 1.0 - 1.0 / kOut && v > 1.0 / kOut && v < 1.0 - 1.0 / kOut;
    return Paint(u, 1.0 - v);
  };
  struct Case {
    const char* name;
    int wrapT;
    std::string input;
    std::vector<std::string> options;
    bool painted, mirror;
  };
  const std::vector<Case> cases = {
      {"file, REPEAT", TINYGLTF_TEXTURE_WRAP_REPEAT, "file", {}, true, false},
      {"file, MIRRORED_REPEAT target texture", TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT, "file", {}, true, false},
      {"@baseColor, REPEAT", TINYGLTF_TEXTURE_WRAP_REPEAT, "@baseColor", {}, true, false},
      {"@baseColor, MIRRORED_REPEAT", TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT, "@baseColor", {}, true, true},
      {"@baseColor, CLAMP_TO_EDGE", TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE, "@baseColor", {}, false, false},
      {"@baseColor, --clamp", TINYGLTF_TEXTURE_WRAP_REPEAT, "@baseColor", {"--clamp"}, false, false},
      {"@baseColor, --wrap over CLAMP_TO_EDGE", TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE, "@baseColor", {"--wrap"}, true, false},
  };
  for (const Case& c : cases) {
    WriteSurface(dir / "lifted.gltf", Lifted, GltfMaterial{"target.exr", true, c.wrapT});
    for (const std::string method : {"texel", "sample"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + method);
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {dir / "source.gltf", dir / "lifted.gltf", "--map",
                               c.input == "file" ? dir / "albedo.exr" : c.input, dir / "out.exr"});
      const auto r = Run(args, method);
      // A file map names no texture of the target, so its repetition is the
      // default, and said so; an @NAME map takes its texture's sampler.
      if (c.input == "file") {
        EXPECT_EQ(r.err, "texshift: warning: " + dir / "lifted.gltf" +
                             ": 100.0% of the target's UV area lies outside [0, 1] and no texture of it declares how " +
                             dir / "out.exr" +
                             " repeats; painted as REPEAT (give --wrap to say so, or --clamp to paint only [0, 1])\n");
      } else {
        EXPECT_EQ(r.err, "");
      }
      const Score s = Compare(ReadRgbaExr(dir / "out.exr"), c.mirror ? mirrored : identity);
      if (c.painted) {
        EXPECT_EQ(s.covered, s.expected);
        EXPECT_LT(s.mae, method == "texel" ? 1.0 : 3.0);
      } else {
        // --clamp holds the sampling method's samples at the edge texels, from
        // where its 3 × 3 spread reaches the row below them.
        EXPECT_LE(s.covered, method == "texel" ? 0 : kOut);
      }
    }
  }
  // Held at the edge along u only, a target reaching beyond u = 1 paints
  // its part inside and nothing beyond, with both methods.
  WriteSurface(dir / "wide.gltf", [](double x, double y) { return UV{1.5 * x, y + 1.0}; },
               GltfMaterial{"target.exr", true, TINYGLTF_TEXTURE_WRAP_REPEAT, TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE});
  const auto inside = [](double u, double v, bool& covered) {
    const double x = u / 1.5;
    covered = u > 1.0 / kOut && u < 1.0 - 1.0 / kOut && v > 1.0 / kOut && v < 1.0 - 1.0 / kOut;
    return Paint(x, v);
  };
  for (const std::string method : {"texel", "sample"}) {
    SCOPED_TRACE("u held, v repeated, " + method);
    EXPECT_EQ(Run({dir / "source.gltf", dir / "wide.gltf", "--map", "@baseColor", dir / "out.exr"}, method).err, "");
    const Score s = Compare(ReadRgbaExr(dir / "out.exr"), inside);
    EXPECT_EQ(s.covered, s.expected);
    EXPECT_LT(s.mae, method == "texel" ? 1.0 : 3.0);
  }
}

// Repeated copies of the target's faces that fall on one another in the unit
// square (a layout of two UV tiles written to one file) are painted, with one
// warning saying how much they overlap.
TEST_F(WrapRun, OverlappingRepeatsOfTheTargetAreWarned) {
  WriteSurface(dir / "source.gltf", Unit, GltfMaterial{"albedo.exr"});
  WriteSurface(dir / "twice.gltf", [](double x, double y) { return UV{2.0 * x, y}; }, GltfMaterial{});
  const auto r = Run({dir / "source.gltf", dir / "twice.gltf", "--map", dir / "albedo.exr", dir / "out.exr"});
  EXPECT_NE(r.err.find("texshift: warning: " + dir / "twice.gltf" +
                       ": the target's UVs leave [0, 1] and its repeated faces cover one another over 100.0%"),
            std::string::npos)
      << r.err;
  // That, and that the repetition is the default (a file map names no texture).
  EXPECT_NE(r.err.find("no texture of it declares how"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
  // A target in the unit square says nothing.
  EXPECT_EQ(Run({dir / "source.gltf", dir / "target.gltf", "--map", dir / "albedo.exr", dir / "out.exr"}).err, "");
}

// One face per material, the same UVs (v 1.25 to 1.5) in each: the layout
// brings it into its material's tile by that texture's modes.
TEST(WrapRules, MaterialLayoutBringsFacesIntoTheirTilesByMode) {
  Mesh mesh;
  mesh.nV = 3;
  mesh.flatV = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  mesh.nTC = 3;
  mesh.flatTC = {0.25, 1.25, 0.5, 1.25, 0.25, 1.5};
  mesh.nF = 3;
  mesh.flatF = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  mesh.flatFTC = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  mesh.faceMaterial = {0, 1, 2};
  MaterialLayout layout;
  MakeMaterialLayout(mesh, {0, 1, 2}, layout,
                     {RepeatBoth(), WrapModes{WrapMode::Repeat, WrapMode::MirroredRepeat},
                      WrapModes{WrapMode::Repeat, WrapMode::ClampToEdge}});
  auto uvOf = [&](int f) { return std::vector<double>(layout.flatTC.begin() + 6 * f, layout.flatTC.begin() + 6 * f + 6); };
  EXPECT_EQ(uvOf(0), (std::vector<double>{0.25, 0.25, 0.5, 0.25, 0.25, 0.5}));
  EXPECT_EQ(uvOf(1), (std::vector<double>{1.25, 0.75, 1.5, 0.75, 1.25, 0.5}));
  const double edge = 1.0 - 0x1p-16;  // held just inside the tile, in its top row
  EXPECT_EQ(uvOf(2), (std::vector<double>{2.25, edge, 2.5, edge, 2.25, edge}));
  EXPECT_LT(static_cast<float>(2.0 + edge), 3.0f);
}

// The share of UV area outside the unit square, by clipping; the material
// texture a file stands for, by the file itself rather than its spelling.
TEST(WrapRules, UvAreaOutsideAndTheTextureAFileStandsFor) {
  Mesh mesh;
  mesh.nV = 3;
  mesh.flatV = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Half a unit square's triangle a quarter outside, one inside, one not finite.
  mesh.flatTC = {0.5, 0, 1.5, 0, 0.5, 1, 0, 0, 0.5, 0, 0, 0.5, std::nan(""), 0, 1, 1, 2, 2};
  mesh.nTC = 9;
  mesh.nF = 3;
  mesh.flatF = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  mesh.flatFTC = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_NEAR(UvAreaOutsideUnit(mesh), 0.125 / 0.625, 1e-12);
  EXPECT_TRUE(UvsLeaveUnit(mesh));
  mesh.nF = 0;
  mesh.flatFTC.clear();
  EXPECT_EQ(UvAreaOutsideUnit(mesh), 0.0);
  EXPECT_FALSE(UvsLeaveUnit(mesh));

  TempDir dir;
  WriteText(dir / "a.exr", "");
  MaterialTexture a{"baseColor", dir / "a.exr", {}, "", 0};
  a.wrap = WrapModes{WrapMode::MirroredRepeat, WrapMode::ClampToEdge};
  mesh.materials = {MeshMaterial{"one", {MaterialTexture{"normal", dir / "n.exr", {}, "", 0}}}, MeshMaterial{"two", {a}}};
  const MaterialTexture* found = MaterialTextureOfFile(mesh, dir.path + "/./a.exr");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->wrap, a.wrap);
  EXPECT_EQ(MaterialTextureOfFile(mesh, dir / "n.exr"), &mesh.materials[0].textures[0]);  // not there: by name
  EXPECT_EQ(MaterialTextureOfFile(mesh, dir / "b.exr"), nullptr);
}

TEST(WrapOptions, WrapAndClampTogetherAreAUsageError) {
  const auto r = RunTool({"--wrap", "--clamp", "a.gltf", "b.gltf", "--map", "a.png", "b.png"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "texshift: error: --wrap and --clamp cannot be given together (one repeats every map, the other "
                   "holds it at the edge)\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace texshift
