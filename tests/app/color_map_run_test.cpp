// Colour maps end to end: sRGB colour averaged in linear light wherever a
// run averages (a texel's footprint, the splat, padding, MIP levels), values
// as stored with --map, float files untouched, alpha as stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <tiny_gltf.h>

#include "map_io.hpp"
#include "mesh_formats.hpp"
#include "test_support.hpp"
#include "texture/map_file.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

using testing::ReadText;
using testing::RunTool;
using testing::TempDir;
using testing::WriteText;

constexpr int kChecker = 16;  // texels per side of the input checker; outputs shrink it to half

// The unit square as a grid of kCells² squares of two triangles, UVs equal
// to the positions, x scaled by `width` (its texture coordinates too);
// `header` leads the file (mtllib and usemtl lines).
std::string GridObj(double width, const std::string& header = "") {
  constexpr int kCells = 40;  // enough samples per texel for the sampling method to be within a level
  std::string v, vt, f;
  for (int j = 0; j <= kCells; ++j) {
    for (int i = 0; i <= kCells; ++i) {
      const std::string x = std::to_string(width * i / kCells), y = std::to_string(double(j) / kCells);
      v += "v " + x + " " + y + " 0\n";
      vt += "vt " + x + " " + y + "\n";
    }
  }
  const auto at = [](int i, int j) { return std::to_string(1 + i + j * (kCells + 1)); };
  const auto corner = [&](int i, int j) { return " " + at(i, j) + "/" + at(i, j); };
  for (int j = 0; j < kCells; ++j) {
    for (int i = 0; i < kCells; ++i) {
      f += "f" + corner(i, j) + corner(i + 1, j) + corner(i + 1, j + 1) + "\n";
      f += "f" + corner(i, j) + corner(i + 1, j + 1) + corner(i, j + 1) + "\n";
    }
  }
  return header + v + vt + f;
}

// A kChecker² one-texel checker of black and white (0 and the largest
// level) in every channel, alpha included, written by the tool's writer as
// `type` samples in the format of `path`'s extension.
void WriteChecker(const std::string& path, int channels, SampleType type) {
  Texture t;
  t.width = t.height = t.outWidth = t.outHeight = kChecker;
  MakeChannelPlanes(t, channels);
  t.sampleType = type;
  const std::size_t n = std::size_t{kChecker} * kChecker;
  for (int c = 0; c < channels; ++c) t.AccPlane(c).assign(n, 0.0f);
  t.weight.assign(n, 1.0f);
  for (int y = 0; y < kChecker; ++y) {
    for (int x = 0; x < kChecker; ++x) {
      for (int c = 0; c < channels; ++c) t.AccPlane(c)[std::size_t(x + y * kChecker)] = float((x + y) % 2);
    }
  }
  ::testing::internal::CaptureStdout();
  WriteMap(t, path.c_str());
  ::testing::internal::GetCapturedStdout();
}

// The stored levels of channel c of the map file `path`, as 8-bit levels
// (a 16-bit file's divided by 257, to the nearest), row by row.
std::vector<double> Levels(const std::string& path, int c) {
  Texture t;
  ReadMap(t, path.c_str(), true);
  const double max = t.sampleType == SampleType::UInt16 ? 65535.0 : 255.0;
  std::vector<double> levels;
  for (const float v : t.InPlane(c)) levels.push_back(std::round(std::round(v * max) / (max / 255.0)));
  return levels;
}

// A glTF copy of the OBJ mesh `obj` whose one material's base colour is
// the image file `image` (a name in the glTF file's folder).
void WriteGltfWithBaseColor(const std::string& obj, const std::string& path, const std::string& image) {
  testing::WriteMesh(testing::PerVertexUv(testing::ReadObjMesh(obj)), testing::MeshForm::GltfEmbedded, path);
  tinygltf::Model model;
  tinygltf::TinyGLTF io;
  std::string error, warning;
  ASSERT_TRUE(io.LoadASCIIFromFile(&model, &error, &warning, path)) << error;
  tinygltf::Image picture;
  picture.uri = image;
  model.images.push_back(picture);
  tinygltf::Texture texture;
  texture.source = 0;
  model.textures.push_back(texture);
  tinygltf::Material material;
  material.pbrMetallicRoughness.baseColorTexture.index = 0;
  model.materials.push_back(material);
  model.meshes[0].primitives[0].material = 0;
  ASSERT_TRUE(io.WriteGltfSceneToFile(&model, path, false, true, false, false));
}

class ColorMapRun : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir / "square.obj", GridObj(1.0));
    WriteText(dir / "checker.mtl", "newmtl paint\nmap_Kd c8.png\n");
    WriteText(dir / "painted.obj", GridObj(1.0, "mtllib checker.mtl\nusemtl paint\n"));
    WriteChecker(dir / "c8.png", 3, SampleType::UInt8);
    WriteChecker(dir / "c16.png", 3, SampleType::UInt16);
    WriteChecker(dir / "rgba8.png", 4, SampleType::UInt8);
    WriteGltfWithBaseColor(dir / "square.obj", dir / "painted.gltf", "c8.png");
  }
  // A run of `method` from `source` to the square with `rest` (maps and
  // options; "@/" in a value stands for the test's folder).
  testing::RunResult Run(const std::string& method, const std::string& source, std::vector<std::string> rest) {
    std::vector<std::string> args = {"--no-progress", "--method", method, "--seed", "5", dir / source,
                                     dir / "square.obj"};
    for (std::string& a : rest) {
      if (a.rfind("@/", 0) == 0) a = dir / a.substr(2);
    }
    args.insert(args.end(), rest.begin(), rest.end());
    return RunTool(args);
  }
  TempDir dir;
};

// The one-texel checker shrunk 2×: half the light of black and white, 188,
// in linear light; the stored levels' mean, 127.5, as stored. An alpha is
// averaged as stored in either kind, and a material's colour texture is a
// colour map unless --map-as-stored.
TEST_F(ColorMapRun, CheckerShrunkHalvesTheLightOrTheLevels) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> maps;
    double low, high;  // every texel of the colour channels
    int channels;
  };
  const Case cases[] = {
      {"--map", "square.obj", {"--map", "@/c8.png", "@/out.png"}, 127, 128, 3},
      {"--color-map", "square.obj", {"--color-map", "@/c8.png", "@/out.png"}, 187, 189, 3},
      {"--color-map, 16-bit", "square.obj", {"--color-map", "@/c16.png", "@/out.png"}, 187, 189, 3},
      {"--color-map with alpha", "square.obj", {"--color-map", "@/rgba8.png", "@/out.png"}, 187, 189, 4},
      {"--map with alpha", "square.obj", {"--map", "@/rgba8.png", "@/out.png"}, 127, 128, 4},
      {"glTF @baseColor", "painted.gltf", {"--map", "@baseColor", "@/out.png"}, 187, 189, 3},
      {"MTL @map_Kd", "painted.obj", {"--map", "@map_Kd", "@/out.png"}, 187, 189, 3},
      {"glTF @baseColor as stored", "painted.gltf", {"--map", "@baseColor", "@/out.png", "--map-as-stored"}, 127, 128, 3},
      {"--color-map despite --map-as-stored", "painted.obj",
       {"--color-map", "@map_Kd", "@/out.png", "--map-as-stored"}, 187, 189, 3},
  };
  for (const char* method : {"texel", "sample"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + ", " + c.name);
      std::vector<std::string> rest = c.maps;
      rest.insert(rest.end(), {"--size", "8x8"});
      const auto r = Run(method, c.source, rest);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      for (int ch = 0; ch < c.channels; ++ch) {
        const std::vector<double> levels = Levels(dir / "out.png", ch);
        ASSERT_EQ(levels.size(), 64u);
        const bool alpha = ch == 3;
        const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
        EXPECT_GE(*low, alpha ? 127 : c.low) << "channel " << ch;
        EXPECT_LE(*high, alpha ? 128 : c.high) << "channel " << ch;
      }
    }
  }
}

// Float files hold linear light already: a colour map of one is the --map
// result, byte for byte.
TEST_F(ColorMapRun, FloatInputsAreCarriedAsStored) {
  const std::pair<const char*, SampleType> floats[] = {
      {"f.exr", SampleType::Half}, {"f.tif", SampleType::Float}, {"h.tif", SampleType::Half}, {"f.hdr", SampleType::Float}};
  for (const auto& [file, type] : floats) {
    WriteChecker(dir / file, 3, type);
    const std::string out = std::string("out_") + file;
    for (const char* method : {"texel", "sample"}) {
      SCOPED_TRACE(std::string(method) + ", " + file);
      const auto stored = Run(method, "square.obj", {"--size", "8x8", "--map", "@/" + std::string(file), "@/stored_" + out});
      const auto colour = Run(method, "square.obj", {"--size", "8x8", "--color-map", "@/" + std::string(file), "@/" + out});
      ASSERT_EQ(stored.status, 0) << stored.err;
      ASSERT_EQ(colour.status, 0) << colour.err;
      EXPECT_EQ(ReadText(dir / out), ReadText(dir / ("stored_" + out)));
    }
  }
}

// Padding averages linear light: the target covers the left 47 % of the
// layout, its texels the checker as it is; the first padded column takes
// the mean of the three texels beside it, two of one colour and one of the
// other (2/3 or 1/3 of the light; two beside the top and bottom rows).
TEST_F(ColorMapRun, PaddingAveragesInLinearLight) {
  WriteText(dir / "narrow.obj", GridObj(0.47));
  struct Case {
    const char* option;
    std::vector<double> inner;  // the values of rows 1 to 14 of column 8
    double edge;                // those of rows 0 and 15
  };
  const Case cases[] = {{"--map", {85, 170}, 128}, {"--color-map", {156, 213}, 188}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const auto r = RunTool({"--no-progress", "--method", "texel", "--padding", "1", dir / "square.obj",
                            dir / "narrow.obj", c.option, dir / "c8.png", dir / "out.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> levels = Levels(dir / "out.png", 0);
    for (int y = 0; y < kChecker; ++y) {
      const double inside = levels[std::size_t(7 + y * kChecker)];
      EXPECT_EQ(inside, 255.0 * ((7 + y) % 2)) << "row " << y << ": the carried checker";
      const double padded = levels[std::size_t(8 + y * kChecker)];
      if (y == 0 || y == kChecker - 1) {
        EXPECT_EQ(padded, c.edge) << "row " << y;
      } else {
        EXPECT_TRUE(padded == c.inner[0] || padded == c.inner[1]) << "row " << y << ": " << padded;
      }
      EXPECT_EQ(levels[std::size_t(9 + y * kChecker)], 0.0) << "row " << y << ": one ring only";
    }
  }
}

// The MIP levels of a tiled output average linear light too: level 1 of the
// checker carried at its own size is half its light everywhere.
TEST_F(ColorMapRun, MipLevelsAverageInLinearLight) {
  for (const auto& [option, expected] : {std::pair{"--map", 128}, std::pair{"--color-map", 188}}) {
    SCOPED_TRACE(option);
    const auto r = Run("texel", "square.obj", {option, "@/c8.png", "@/out.tx"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto in = OIIO::ImageInput::open(dir / "out.tx");
    ASSERT_TRUE(in);
    OIIO::ImageSpec spec;
    ASSERT_TRUE(in->seek_subimage(0, 0, spec));
    std::vector<unsigned char> top(std::size_t(spec.width) * spec.height * spec.nchannels);
    ASSERT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, top.data()));
    EXPECT_EQ(*std::min_element(top.begin(), top.end()), 0);
    EXPECT_EQ(*std::max_element(top.begin(), top.end()), 255);
    ASSERT_TRUE(in->seek_subimage(0, 1, spec));
    ASSERT_EQ(spec.width, kChecker / 2);
    std::vector<unsigned char> level(std::size_t(spec.width) * spec.height * spec.nchannels);
    ASSERT_TRUE(in->read_image(0, 1, 0, spec.nchannels, OIIO::TypeDesc::UINT8, level.data()));
    for (const unsigned char v : level) ASSERT_EQ(v, expected);
    in->close();
  }
}

}  // namespace
}  // namespace texshift
