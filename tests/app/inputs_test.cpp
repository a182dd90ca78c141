// What a run learns of its inputs before decoding any, and the memory
// admission that follows from it, for every image format alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <sys/stat.h>

#include "app/inputs.hpp"
#include "example/example.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ListDir;
using testing::RunTool;
using testing::TempDir;

// A W × H image of zeros with `channels` channels of `type`, which
// compresses to almost nothing: a large decoded size in a small file.
void WriteZeros(const std::string& path, int W, int H, int channels, OIIO::TypeDesc type) {
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << path;
  OIIO::ImageSpec spec(W, H, channels, type);
  if (path.size() > 4 && path.substr(path.size() - 4) == ".tif") spec.attribute("compression", "lzw");
  ASSERT_TRUE(out->open(path, spec));
  std::vector<unsigned char> row(static_cast<std::size_t>(W) * static_cast<std::size_t>(channels) * type.size());
  for (int y = 0; y < H; ++y) ASSERT_TRUE(out->write_scanline(y, 0, type, row.data()));
  ASSERT_TRUE(out->close());
}

TEST(Inputs, HeadersOfEveryFormatAndOfTileSetsGiveTheirNeed) {
  TempDir dir;
  WriteZeros(dir / "grey.png", 300, 200, 1, OIIO::TypeDesc::UINT8);
  WriteZeros(dir / "rgba.tif", 300, 200, 4, OIIO::TypeDesc::UINT16);
  WriteZeros(dir / "t.1001.png", 100, 100, 3, OIIO::TypeDesc::UINT8);
  WriteZeros(dir / "t.1002.png", 300, 200, 3, OIIO::TypeDesc::UINT8);
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  Options o;
  o.maps = {{dir / "grey.png", "a.png"}, {dir / "rgba.tif", "b.tif"}, {dir / "t.<UDIM>.png", "c.png"},
            {dir / "pipe.png", "d.png"}, {dir / "missing.png", "e.png"}, {dir / "none.<UDIM>.png", "f.png"}};
  const std::vector<InputHeader> h = InspectInputs(o, 0);
  ASSERT_EQ(h.size(), 6u);
  EXPECT_TRUE(h[0].known && h[1].known && h[2].known);
  EXPECT_EQ(h[0].need.result.channels, 1);
  EXPECT_EQ(h[1].need.result.channels, 4);
  EXPECT_EQ(h[1].need.result.width, 300);
  EXPECT_GT(h[1].need.held, h[0].need.held);
  EXPECT_EQ(h[2].tiles, (std::vector<std::int32_t>{1001, 1002}));
  EXPECT_EQ(h[2].need.result.width, 300) << "the largest tile's output";
  // Not inspected (a FIFO is not even opened): their decoding reports.
  EXPECT_FALSE(h[3].known || h[4].known || h[5].known);
}

// A colour map holds what the same map carried as stored holds: image files
// become float planes either way (the decoding is a table lookup in place of
// another), and EXR files, linear already, keep their half channels as halves.
TEST(Inputs, ColourMapsNeedWhatMapsAsStoredNeed) {
  TempDir dir;
  WriteZeros(dir / "grey.png", 300, 200, 1, OIIO::TypeDesc::UINT8);
  WriteZeros(dir / "rgba.tif", 300, 200, 4, OIIO::TypeDesc::UINT16);
  WriteZeros(dir / "rgb.exr", 300, 200, 3, OIIO::TypeDesc::HALF);
  Options o;
  o.maps = {{dir / "grey.png", "a.png"}, {dir / "rgba.tif", "b.tif"}, {dir / "rgb.exr", "c.exr"}};
  o.outWidth = 64;
  o.outHeight = 32;
  const std::vector<InputHeader> stored = InspectInputs(o, 2);
  o.kinds.assign(o.maps.size(), MapKind::SrgbColor);
  const std::vector<InputHeader> colour = InspectInputs(o, 2);
  ASSERT_EQ(colour.size(), stored.size());
  for (std::size_t k = 0; k < stored.size(); ++k) {
    SCOPED_TRACE(o.maps[k].in);
    ASSERT_TRUE(colour[k].known);
    EXPECT_EQ(colour[k].need.held, stored[k].need.held);
    EXPECT_EQ(colour[k].need.decode, stored[k].need.decode);
    EXPECT_EQ(colour[k].need.encode, stored[k].need.encode);
    EXPECT_EQ(colour[k].need.result.channels, stored[k].need.result.channels);
  }
}

// A small file that decodes to much more than the run may use is refused
// from its header, before it is decoded, whatever its format.
TEST(Inputs, LargeDecodedSizesAreRefusedBeforeDecoding) {
  TempDir in;
  example::WriteCase(in.path, example::Pair::Retriangulated, 500, 16, false);
  WriteZeros(in / "big.png", 4096, 4096, 3, OIIO::TypeDesc::UINT8);
  WriteZeros(in / "big.tif", 4096, 4096, 4, OIIO::TypeDesc::FLOAT);
  WriteZeros(in / "big.1001.png", 4096, 4096, 1, OIIO::TypeDesc::UINT8);
  for (const std::string method : {"sample", "texel"}) {
    for (const std::string& input : {in / "big.png", in / "big.tif", in / "big.<UDIM>.png"}) {
      SCOPED_TRACE(method + " " + input);
      TempDir out;
      const auto r = RunTool({"--method", method, in / "source.obj", in / "target.obj", "--map", input, out / "o.png"},
                             {std::string(kMemoryLimitVariable) + "=100000000"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind("texshift: error: " + input + ": needs ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(" available\n"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("LoadImage"), std::string::npos) << "nothing decoded: " << r.out;
      EXPECT_TRUE(ListDir(out.path).empty());
    }
  }
}

}  // namespace
}  // namespace texshift
