// A map read from materials (--map @map_Kd) whose textures differ in
// channels, sample type and size: each material's texels come out as a run
// on that material alone gives them, in the widest layout, at the largest
// texture's size unless --size says otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/inputs.hpp"
#include "app/material_inputs.hpp"
#include "app/options.hpp"
#include "exr_files.hpp"
#include "map_io.hpp"
#include "texture/map_file.hpp"
#include "texture/texture.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::RunTool;
using testing::TempDir;
using testing::WriteText;

constexpr int kSquares = 8;  // per side; material "a" left of x = 0.5, "b" right of it

// The unit square of kSquares² squares, each of two triangles, UVs equal to
// the positions (`turned`: (y, x)); faces left of x = 0.5 use "usemtl a",
// the others "usemtl b".
std::string SquareObj(const std::string& mtl, bool turned) {
  std::string v, vt, f[2];
  for (int j = 0; j <= kSquares; ++j) {
    for (int i = 0; i <= kSquares; ++i) {
      const double x = double(i) / kSquares, y = double(j) / kSquares;
      v += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
      vt += "vt " + std::to_string(turned ? y : x) + " " + std::to_string(turned ? x : y) + "\n";
    }
  }
  const auto index = [](int i, int j) { return std::to_string(1 + i + j * (kSquares + 1)); };
  for (int j = 0; j < kSquares; ++j) {
    for (int i = 0; i < kSquares; ++i) {
      const int quad[2][3][2] = {{{i, j}, {i + 1, j}, {i + 1, j + 1}}, {{i, j}, {i + 1, j + 1}, {i, j + 1}}};
      for (const auto& tri : quad) {
        std::string face = "f";
        for (const auto& c : tri) face += " " + index(c[0], c[1]) + "/" + index(c[0], c[1]);
        f[2 * i >= kSquares] += face + "\n";
      }
    }
  }
  const std::string head = mtl.empty() ? "" : "mtllib " + mtl + "\n";
  return head + v + vt + "usemtl a\n" + f[0] + "usemtl b\n" + f[1];
}

// A texture of `channels` channels and `type` samples, w × h, of smoothly
// varying values, written to `path` in the format of its extension.
struct TextureFile {
  const char* name;
  int channels;
  SampleType type;
  int w, h;
};

void WriteTextureFile(const std::string& path, const TextureFile& f) {
  Texture t;
  MakeChannelPlanes(t, f.channels);
  t.sampleType = f.type;
  t.outWidth = f.w;
  t.outHeight = f.h;
  const std::size_t n = static_cast<std::size_t>(f.w) * static_cast<std::size_t>(f.h);
  for (int c = 0; c < f.channels; ++c) {
    Texture::Plane& plane = t.AccPlane(c);
    plane.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = double(i % static_cast<std::size_t>(f.w)) / f.w, y = double(i / static_cast<std::size_t>(f.w)) / f.h;
      plane[i] = static_cast<float>(0.5 + 0.45 * std::sin(5.0 * x + 3.0 * y + 1.3 * c));
    }
  }
  t.weight.assign(n, 1.0f);
  WriteMap(t, path.c_str());
}

// A map file read as the run reads it, every channel by name for EXR.
void Read(const std::string& path, Texture& t) {
  t.format.exrChannels = true;
  ReadMap(t, path.c_str(), true);
}

struct Case {
  const char* name;
  TextureFile a, b;
  int channels;          // of the widened map
  SampleType type;       // of the widened map, as a TIFF output keeps it
  const char* largest;   // the material whose texture is largest
};

TEST(MixedMaterials, EachMaterialGivesItsOwnRunsTexelsInTheWidestLayout) {
  const Case cases[] = {
      {"RGB 8-bit beside RGBA 16-bit", {"a.png", 3, SampleType::UInt8, 48, 48}, {"b.png", 4, SampleType::UInt16, 80, 80},
       4, SampleType::UInt16, "b"},
      {"grey 8-bit beside RGB float", {"a.png", 1, SampleType::UInt8, 32, 32}, {"b.tif", 3, SampleType::Float, 64, 40},
       3, SampleType::Float, "b"},
      {"half EXR beside grey + alpha 16-bit", {"a.exr", 3, SampleType::Half, 56, 60},
       {"b.png", 2, SampleType::UInt16, 24, 24}, 4, SampleType::Half, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto in = [&](const std::string& name) { return std::string(dir / name); };
    WriteTextureFile(in(c.a.name), c.a);
    WriteTextureFile(in(c.b.name), c.b);
    WriteText(in("target.obj"), SquareObj("", true));
    // The mixed source, and one per material where the other has no texture.
    const std::string kd[2] = {std::string("map_Kd ") + c.a.name + "\n", std::string("map_Kd ") + c.b.name + "\n"};
    WriteText(in("mix.mtl"), "newmtl a\n" + kd[0] + "newmtl b\n" + kd[1]);
    WriteText(in("a.mtl"), "newmtl a\n" + kd[0] + "newmtl b\n");
    WriteText(in("b.mtl"), "newmtl a\nnewmtl b\n" + kd[1]);
    for (const char* m : {"mix", "a", "b"}) WriteText(in(std::string(m) + ".obj"), SquareObj(std::string(m) + ".mtl", false));

    const TextureFile& big = std::string(c.largest) == "a" ? c.a : c.b;
    const std::string size = std::to_string(big.w) + "x" + std::to_string(big.h);
    const auto mixed = RunTool({in("mix.obj"), in("target.obj"), "--exr-type", "float", "--coverage", in("mix_mask.png"),
                                "--map", "@map_Kd", in("mix.exr"), "--map", "@map_Kd", in("mix.tif")});
    ASSERT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_EQ(mixed.err, "");
    // The default size: the largest texture's, said once per output.
    for (const char* o : {"mix.exr", "mix.tif"}) {
      const std::string line = "Size " + in(o) + " " + size + ": the largest texture, material \"" + c.largest + "\"\n";
      EXPECT_NE(mixed.out.find(line), std::string::npos) << mixed.out;
    }
    Texture tif;
    Read(in("mix.tif"), tif);
    EXPECT_EQ(tif.channels, c.channels);
    EXPECT_EQ(static_cast<int>(tif.sampleType), static_cast<int>(c.type));
    EXPECT_EQ(tif.width, big.w);
    EXPECT_EQ(tif.height, big.h);

    Texture mix;
    Read(in("mix.exr"), mix);
    ASSERT_EQ(mix.channels, 4);  // R, G, B and the data's alpha
    const TextureFile* own[2] = {&c.a, &c.b};
    int compared = 0;
    for (int m = 0; m < 2; ++m) {
      const std::string name = m == 0 ? "a" : "b";
      const auto alone = RunTool({in(name + ".obj"), in("target.obj"), "--exr-type", "float", "--size", size,
                                  "--coverage", in(name + "_mask.png"), "--map", "@map_Kd", in(name + "_out.exr")});
      ASSERT_EQ(alone.status, 0) << alone.err;
      EXPECT_EQ(alone.out.find("\nSize "), std::string::npos) << "--size chooses no size";
      Texture one;
    Read(in(name + "_out.exr"), one);
      Texture mask;
    Read(in(name + "_mask.png"), mask);
      ASSERT_EQ(one.inR.size(), mix.inR.size());
      const bool grey = own[m]->channels < 3, alpha = own[m]->channels % 2 == 0 || own[m]->type == SampleType::Half;
      for (std::size_t i = 0; i < mix.inR.size(); ++i) {
        if (mask.inR[i] == 0.0f) continue;
        ++compared;
        // Material b's faces read tile 1002, their UVs moved one tile along
        // u, which may cost a float's last bits of the bilinear weights: far
        // below a lost 8-bit step, a wrong channel or a wrong scale.
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_NEAR(mix.InPlane(ch)[i], one.InPlane(grey ? 0 : ch)[i], 1e-6) << name << " " << i;
        }
        // A texture without alpha reads 1; one with it, its own.
        if (alpha) {
          ASSERT_NEAR(mix.InPlane(3)[i], one.InPlane(3)[i], 1e-6) << name << " " << i;
        } else {
          ASSERT_EQ(mix.InPlane(3)[i], 1.0f) << name << " " << i;
        }
      }
    }
    EXPECT_GT(compared, big.w * big.h / 2);
  }
}

// EXR textures of other channels than grey, grey + alpha, RGB and RGBA join
// only when their channels are the same (each at the widest type the
// materials give it); otherwise the run fails on the texture that does not
// fit, naming its file and material, and writes nothing.
TEST(MixedMaterials, OtherChannelSetsMustBeEqual) {
  using testing::Channel;
  struct Case {
    const char* name;
    std::vector<Channel> a, b;  // a.exr's and b.exr's channels
    const char* refusal;        // the reason's start, or null when the run succeeds
  };
  const Case cases[] = {
      {"one more channel", {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"Z", Imf::HALF}},
       {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}}, "its channels (R G B) cannot be joined with those of the "
                                                             "textures before it (R G B Z)"},
      {"a data channel beside grey", {{"Y", Imf::HALF}}, {{"depth", Imf::FLOAT}}, "its channels (depth) cannot be joined"},
      {"equal sets of other types", {{"R", Imf::HALF}, {"Z", Imf::HALF}}, {{"R", Imf::HALF}, {"Z", Imf::FLOAT}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto in = [&](const std::string& name) { return std::string(dir / name); };
    testing::WriteChannels(in("a.exr"), 16, 16, c.a);
    testing::WriteChannels(in("b.exr"), 32, 16, c.b);
    WriteText(in("mix.mtl"), "newmtl a\nmap_Kd a.exr\nnewmtl b\nmap_Kd b.exr\n");
    WriteText(in("mix.obj"), SquareObj("mix.mtl", false));
    WriteText(in("target.obj"), SquareObj("", true));
    const auto r = RunTool({in("mix.obj"), in("target.obj"), "--map", "@map_Kd", in("out.exr")});
    if (c.refusal == nullptr) {
      ASSERT_EQ(r.status, 0) << r.err;
      const testing::ExrChannels out = testing::ReadChannels(in("out.exr"));
      EXPECT_EQ(out.types.at("R"), Imf::HALF);
      EXPECT_EQ(out.types.at("Z"), Imf::FLOAT);
      EXPECT_EQ(out.width, 32);  // b's 32 × 16 texels outnumber a's 16 × 16
      EXPECT_EQ(out.height, 16);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    const std::string lead = "texshift: error: " + in("b.exr") + ": material \"b\" map_Kd: " + c.refusal;
    EXPECT_EQ(r.err.rfind(lead, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(testing::FileExists(in("out.exr")));
  }
}

// The admission's figures hold the widened planes for every tile, whichever
// material comes first: a grey 8 × 8 texture beside an RGBA 4 × 4 one holds
// 4 input planes over 80 texels and 4 result planes (with weight and the
// encoder's 8 B) of the larger's 64.
TEST(MixedMaterials, MemoryFiguresCountTheWidenedPlanes) {
  TempDir dir;
  const std::string grey = dir / "grey.png", rgba = dir / "rgba.png";
  WriteTextureFile(grey, {"grey.png", 1, SampleType::UInt8, 8, 8});
  WriteTextureFile(rgba, {"rgba.png", 4, SampleType::UInt8, 4, 4});
  for (const auto& files : {std::vector<std::string>{grey, rgba}, std::vector<std::string>{rgba, grey}}) {
    Options o;
    o.sourceMesh = dir / "mix.obj";
    o.maps = {MapFiles{"@map_Kd", dir / "out.png"}};
    MaterialInputs inputs;
    inputs.maps.resize(1);
    inputs.maps[0].kind = "map_Kd";
    inputs.maps[0].files = files;
    const std::vector<InputHeader> headers = InspectInputs(o, 1, &inputs);
    ASSERT_TRUE(headers[0].known);
    EXPECT_EQ(headers[0].need.held, 4u * 4u * 80u + (4u * 5u + 8u) * 64u) << files[0];
    EXPECT_EQ(headers[0].need.result.width, 8);
  }
}

}  // namespace
}  // namespace texshift
