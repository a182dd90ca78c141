// EXR maps in the extended form, through the tool: every channel carried by
// name and type, layers whole or one at a time, output compression and
// type, and tiled MIP-mapped EXR and TIFF outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ImfHeader.h>
#include <ImfTiledInputFile.h>
#include <ImfTileDescription.h>
#include <OpenImageIO/imageio.h>

#include "app/inputs.hpp"
#include "example/example.hpp"
#include "exr_files.hpp"
#include "test_support.hpp"
#include "texture/exr_channels.hpp"
#include "texture/texture_memory.hpp"

namespace texshift {
namespace {

using testing::Channel;
using testing::ReadChannels;
using testing::RunTool;
using testing::TempDir;

class ExrRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    example::WriteCase(dir_->path, example::Pair::Retriangulated, 2000, 64, false);
    testing::WriteChannels(*dir_ / "height.exr", 64, 64, {{"Y", Imf::FLOAT}});
    testing::WriteChannels(*dir_ / "rgba.exr", 64, 64,
                           {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}});
    testing::WriteChannels(*dir_ / "layers.exr", 64, 64,
                           {{"diffuse.R", Imf::HALF}, {"diffuse.G", Imf::HALF}, {"diffuse.B", Imf::HALF},
                            {"specular.R", Imf::FLOAT}, {"specular.G", Imf::FLOAT}, {"specular.B", Imf::FLOAT}});
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string In(const std::string& name) { return *dir_ / name; }
  static testing::RunResult Run(const std::vector<std::string>& rest) {
    std::vector<std::string> args = {"--method", "texel", In("source.obj"), In("target.obj")};
    args.insert(args.end(), rest.begin(), rest.end());
    return RunTool(args);
  }
  static TempDir* dir_;
};
TempDir* ExrRun::dir_ = nullptr;

std::vector<std::string> Names(const testing::ExrChannels& e) {
  std::vector<std::string> names;
  for (const auto& [name, type] : e.types) names.push_back(name);
  return names;
}

// Each input's channels come out under their names and types, with the
// coverage as A only where the input has no alpha of its own.
TEST_F(ExrRun, ChannelsAndLayersKeepTheirNamesAndTypes) {
  struct Case {
    std::string in;
    std::vector<std::string> names;
    Imf::PixelType firstType;
  };
  const Case cases[] = {
      {In("height.exr"), {"A", "Y"}, Imf::FLOAT},
      {In("rgba.exr"), {"A", "B", "G", "R"}, Imf::HALF},
      {In("layers.exr"), {"A", "diffuse.B", "diffuse.G", "diffuse.R", "specular.B", "specular.G", "specular.R"}, Imf::HALF},
      {In("layers.exr") + "[specular]", {"A", "specular.B", "specular.G", "specular.R"}, Imf::FLOAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    TempDir out;
    const auto r = Run({"--map", c.in, out / "o.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    const testing::ExrChannels e = ReadChannels(out / "o.exr");
    EXPECT_EQ(Names(e), c.names);
    EXPECT_EQ(e.types.at(c.names[1]), c.firstType);
    EXPECT_EQ(e.compression, Imf::PIZ_COMPRESSION);
  }
}

// An input's alpha is data: a constant alpha stays that constant on every
// covered texel instead of becoming the coverage.
TEST_F(ExrRun, InputAlphaIsCarriedAsData) {
  TempDir out;
  ASSERT_EQ(Run({"--coverage", out / "m.png", "--map", In("rgba.exr"), out / "o.exr"}).status, 0);
  const testing::ExrChannels e = ReadChannels(out / "o.exr");
  std::size_t checked = 0;
  for (float a : e.values.at("A")) {
    if (a == 0.0f) continue;  // not covered
    // A's input values lie in [3, 35): far from coverage's 1.
    EXPECT_GE(a, 3.0f);
    ++checked;
  }
  EXPECT_GT(checked, 100u);
}

TEST_F(ExrRun, CompressionTypeAndBadValues) {
  TempDir out;
  ASSERT_EQ(Run({"--exr-compression", "dwab", "--exr-dwa-level", "80", "--exr-type", "half", "--map",
                 In("height.exr"), out / "o.exr"}).status, 0);
  const testing::ExrChannels e = ReadChannels(out / "o.exr");
  EXPECT_EQ(e.compression, Imf::DWAB_COMPRESSION);
  EXPECT_EQ(e.types.at("Y"), Imf::HALF);
  struct Bad {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Bad bad[] = {
      {{"--exr-compression", "zip9", "--map", In("height.exr"), out / "p.exr"}, 2, "--exr-compression"},
      {{"--exr-type", "double", "--map", In("height.exr"), out / "p.exr"}, 2, "--exr-type"},
      {{"--exr-dwa-level", "-3", "--map", In("height.exr"), out / "p.exr"}, 2, "--exr-dwa-level"},
      {{"--map", In("layers.exr") + "[normal]", out / "p.exr"}, 1, "no layer \"normal\""},
      {{"--map", In("layers.exr"), out / "p.png"}, 1, "only an EXR output holds more than 4"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.says);
    const auto r = Run(b.args);
    EXPECT_EQ(r.status, b.status);
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    EXPECT_FALSE(testing::FileExists(out / "p.exr") || testing::FileExists(out / "p.png"));
  }
}

// Tiled outputs with every MIP level: an EXR with --mipmap, a .tx always.
TEST_F(ExrRun, MipmappedExrAndTxOutputsHoldEveryLevel) {
  TempDir out;
  const auto r = Run({"--mipmap", "--size", "100x60", "--map", In("height.exr"), out / "o.exr", "--map",
                      In("rgba.exr"), out / "o.tx"});
  ASSERT_EQ(r.status, 0) << r.err;
  Imf::TiledInputFile exr((out / "o.exr").c_str());
  EXPECT_EQ(exr.numLevels(), 7);
  EXPECT_EQ(exr.header().tileDescription().mode, Imf::MIPMAP_LEVELS);

  auto tx = OIIO::ImageInput::open(out / "o.tx");
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->format_name(), std::string("tiff"));
  int levels = 0;
  OIIO::ImageSpec spec;
  while (tx->seek_subimage(0, levels, spec)) {
    EXPECT_GT(spec.tile_width, 0) << levels;
    if (levels == 1) {
      EXPECT_EQ(spec.width, 50);
      EXPECT_EQ(spec.height, 30);
    }
    ++levels;
  }
  EXPECT_EQ(levels, 7);
  EXPECT_EQ(spec.nchannels, 4);
  tx->close();
}

// A format without levels is written whole, and the run says so.
TEST_F(ExrRun, MipmapOnAPngOutputIsNamedInAWarning) {
  TempDir out;
  const auto r = Run({"--mipmap", "--map", In("rgba.exr"), out / "o.exr", "--map", In("rgba.exr"), out / "o.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "texshift: warning: " + (out / "o.png") +
                       ": --mipmap makes levels in EXR and TIFF outputs only; written without levels\n");
  EXPECT_TRUE(testing::FileExists(out / "o.png"));
}

// The memory admission counts an EXR map's real channels and no RGBA
// buffer; the classic form keeps its own count.
TEST_F(ExrRun, AdmissionCountsTheRealChannels) {
  Options o;
  o.maps = {{In("height.exr"), "a.exr"}, {In("layers.exr"), "b.exr"}, {In("rgba.exr"), "c.exr"}};
  std::vector<InputHeader> h = InspectInputs(o, 0);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].need.result.channels, 1);
  EXPECT_EQ(h[1].need.result.channels, 6);
  // Half channels are held as halves.
  const int heightHalves = ExrChannelsOf(In("height.exr").c_str(), "").types[0] == SampleType::Half ? 1 : 0;
  int layerHalves = 0;
  for (const SampleType t : ExrChannelsOf(In("layers.exr").c_str(), "").types) layerHalves += t == SampleType::Half ? 1 : 0;
  EXPECT_EQ(h[0].need.held, ChannelTextureBytes(64, 64, 1, 64, 64, false, heightHalves));
  EXPECT_EQ(h[1].need.held, ChannelTextureBytes(64, 64, 6, 64, 64, false, layerHalves));
  o.classicOperands = true;
  h = InspectInputs(o, 0);
  EXPECT_EQ(h[0].need.result.channels, 3);
  EXPECT_EQ(h[0].need.held, LeanTextureBytes(64, 64, 3, 3, 64, 64));
}

}  // namespace
}  // namespace texshift
