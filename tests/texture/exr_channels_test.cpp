#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfTiledInputFile.h>
#include <half.h>

#include "example/example.hpp"
#include "texture/exr_channels.hpp"
#include "texture/map_file.hpp"
#include "texture/mip_levels.hpp"
#include "texture/replace_file.hpp"
#include "texel/source_lookup.hpp"
#include "texel/texel_transfer.hpp"
#include "exr_files.hpp"
#include "test_support.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

using testing::TempDir;

using testing::Channel;
using testing::ReadChannels;
using testing::ValueAt;
using testing::WriteChannels;
using Read = testing::ExrChannels;

// Reads `in` by its channels (the extended form's way), makes every texel's
// result its input (a carry onto the same layout, every texel covered but
// those `empty` says), and writes it to `out`.
void CarryWhole(const std::string& in, const std::string& out, MapFormat format = {},
                bool (*empty)(std::size_t) = nullptr) {
  format.exrChannels = true;
  Texture t;
  t.format = format;
  ReadMap(t, in.c_str(), true);
  for (int c = 0; c < t.channels; ++c) t.AccPlane(c) = t.InPlane(c);
  for (std::size_t i = 0; i < t.weight.size(); ++i) t.weight[i] = empty && empty(i) ? 0.0f : 1.0f;
  PendingFile pending;
  WriteReplacement(out, pending, [&](const PendingFile& p) { EncodeMap(t, p, true); });
  CommitReplacement(pending);
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every channel of `in` comes back under its own name and type with the
// same values; an "A" of coverage (all 1 here) is added when `in` has none.
void ExpectCarried(const Read& in, const Read& out) {
  for (const auto& [name, type] : in.types) {
    SCOPED_TRACE(name);
    ASSERT_EQ(out.types.count(name), 1u);
    EXPECT_EQ(out.types.at(name), type);
    const auto& a = in.values.at(name);
    const auto& b = out.values.at(name);
    ASSERT_EQ(a.size(), b.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ += SameBits(a[i], b[i]) ? 0 : 1;
    EXPECT_EQ(differ, 0u);
  }
  const std::size_t added = in.types.count("A") ? 0 : 1;
  EXPECT_EQ(out.types.size(), in.types.size() + added);
  if (added) {
    EXPECT_EQ(out.types.at("A"), Imf::HALF);
    for (float v : out.values.at("A")) ASSERT_EQ(v, 1.0f);
  }
}

// Layouts of channels and types: each is read, carried and written back
// with its names, types and values (half stays half, float stays float).
TEST(ExrChannels, EveryLayoutKeepsNamesTypesAndValues) {
  struct Case {
    const char* name;
    std::vector<Channel> channels;
  };
  const Case cases[] = {
      {"float Y", {{"Y", Imf::FLOAT}}},
      {"half Y", {{"Y", Imf::HALF}}},
      {"half YA", {{"Y", Imf::HALF}, {"A", Imf::HALF}}},
      {"float RGB", {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}}},
      {"half RGBA", {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}}},
      {"six mixed", {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF},
                     {"Z", Imf::FLOAT}, {"id", Imf::UINT}}},
      {"two layers", {{"diffuse.R", Imf::HALF}, {"diffuse.G", Imf::HALF}, {"diffuse.B", Imf::HALF},
                      {"specular.R", Imf::FLOAT}, {"specular.G", Imf::FLOAT}, {"specular.B", Imf::FLOAT}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteChannels(dir / "in.exr", 37, 23, c.channels);
    CarryWhole(dir / "in.exr", dir / "out.exr");
    ExpectCarried(ReadChannels(dir / "in.exr"), ReadChannels(dir / "out.exr"));
  }
}

TEST(ExrChannels, ChannelsComeInLayerThenColourOrder) {
  TempDir dir;
  WriteChannels(dir / "in.exr", 4, 4,
                {{"specular.B", Imf::HALF}, {"A", Imf::HALF}, {"specular.R", Imf::HALF}, {"B", Imf::HALF},
                 {"G", Imf::HALF}, {"R", Imf::HALF}, {"depth", Imf::FLOAT}});
  const ExrChannelSet set = ExrChannelsOf((dir / "in.exr").c_str(), "");
  EXPECT_EQ(set.names, (std::vector<std::string>{"R", "G", "B", "A", "depth", "specular.R", "specular.B"}));
  EXPECT_EQ(set.sampleBytes, 6u * 2 + 4);
}

TEST(ExrChannels, OneLayerIsPickedByName) {
  TempDir dir;
  const std::vector<Channel> layered = {{"diffuse.R", Imf::HALF}, {"diffuse.G", Imf::HALF},
                                        {"diffuse.B", Imf::HALF}, {"specular.R", Imf::FLOAT},
                                        {"specular.G", Imf::FLOAT}, {"specular.B", Imf::FLOAT}};
  WriteChannels(dir / "in.exr", 16, 8, layered);
  MapFormat format;
  format.layer = "specular";
  CarryWhole(dir / "in.exr", dir / "out.exr", format);
  const Read out = ReadChannels(dir / "out.exr");
  EXPECT_EQ(out.types.size(), 4u);  // specular.R, G, B and the coverage A
  EXPECT_EQ(out.types.at("specular.G"), Imf::FLOAT);
  EXPECT_EQ(out.values.at("specular.B"), ReadChannels(dir / "in.exr").values.at("specular.B"));

  format.layer = "emission";
  format.exrChannels = true;
  Texture t;
  t.format = format;
  try {
    ReadMap(t, (dir / "in.exr").c_str(), true);
    FAIL() << "a missing layer was read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "no layer \"emission\" in the file (layers: diffuse, specular)");
  }
}

TEST(ExrChannels, MoreThanTheChannelLimitIsRefused) {
  TempDir dir;
  std::vector<Channel> many;
  for (int c = 0; c <= kMaxChannels; ++c) many.push_back({"c" + std::to_string(100 + c), Imf::HALF});
  WriteChannels(dir / "in.exr", 2, 2, many);
  Texture t;
  t.format.exrChannels = true;
  EXPECT_THROW(ReadMap(t, (dir / "in.exr").c_str(), true), std::runtime_error);
  many.pop_back();  // exactly the limit: carried whole
  WriteChannels(dir / "in.exr", 2, 2, many);
  CarryWhole(dir / "in.exr", dir / "out.exr");
  ExpectCarried(ReadChannels(dir / "in.exr"), ReadChannels(dir / "out.exr"));
}

// Every compression writes a file that reads back: the lossless ones bit
// for bit; the lossy ones close to the input.
TEST(ExrChannels, EveryCompressionReadsBack) {
  struct Case {
    const char* name;
    Imf::Compression expected;
  };
  const Case cases[] = {{"none", Imf::NO_COMPRESSION},  {"rle", Imf::RLE_COMPRESSION},
                        {"zips", Imf::ZIPS_COMPRESSION}, {"zip", Imf::ZIP_COMPRESSION},
                        {"piz", Imf::PIZ_COMPRESSION},   {"pxr24", Imf::PXR24_COMPRESSION},
                        {"b44", Imf::B44_COMPRESSION},   {"dwaa", Imf::DWAA_COMPRESSION},
                        {"dwab", Imf::DWAB_COMPRESSION}};
  TempDir dir;
  WriteChannels(dir / "in.exr", 70, 40, {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"Z", Imf::FLOAT}});
  const Read in = ReadChannels(dir / "in.exr");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapFormat format;
    ASSERT_TRUE(ExrCompressionNamed(c.name, format.compression));
    CarryWhole(dir / "in.exr", dir / "out.exr", format);
    const Read out = ReadChannels(dir / "out.exr");
    EXPECT_EQ(out.compression, c.expected);
    if (IsLossless(format.compression)) {
      ExpectCarried(in, out);
      continue;
    }
    // Lossy: off by a few percent on the whole (more at the test
    // pattern's jumps).
    for (const auto& [name, values] : in.values) {
      const auto& got = out.values.at(name);
      double error = 0.0, size = 0.0;
      for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_TRUE(std::isfinite(got[i]));
        error += std::fabs(got[i] - values[i]);
        size += std::fabs(values[i]);
      }
      EXPECT_LT(error, 0.03 * size) << name;
    }
  }
  EXPECT_FALSE(ExrCompressionNamed("zip2", *std::make_unique<ExrCompression>()));
}

TEST(ExrChannels, ForcedTypeConvertsEveryChannel) {
  TempDir dir;
  WriteChannels(dir / "in.exr", 9, 5, {{"Y", Imf::HALF}, {"Z", Imf::FLOAT}});
  MapFormat format;
  format.exrType = ExrType::Float;
  CarryWhole(dir / "in.exr", dir / "out.exr", format);
  Read out = ReadChannels(dir / "out.exr");
  EXPECT_EQ(out.types.at("Y"), Imf::FLOAT);
  EXPECT_EQ(out.types.at("A"), Imf::FLOAT);
  EXPECT_EQ(out.values.at("Y"), ReadChannels(dir / "in.exr").values.at("Y"));  // half values fit float
  format.exrType = ExrType::Half;
  CarryWhole(dir / "in.exr", dir / "out.exr", format);
  out = ReadChannels(dir / "out.exr");
  EXPECT_EQ(out.types.at("Z"), Imf::HALF);
  EXPECT_EQ(out.values.at("Z")[3], static_cast<float>(half(ValueAt(1, 3, Imf::FLOAT))));
}

// The MIP chain of a tiled output: sizes rounded down, one level per
// halving, and no covered level texel darkened by empty texels below it.
TEST(ExrChannels, MipmappedOutputIsTiledWithEveryLevel) {
  TempDir dir;
  WriteChannels(dir / "in.exr", 100, 60, {{"Y", Imf::FLOAT}});
  MapFormat format;
  format.mipmap = true;
  // Every third texel is empty (its value 0 in the result).
  const auto empty = [](std::size_t i) { return i % 3 == 0; };
  Texture t;
  format.exrChannels = true;
  t.format = format;
  ReadMap(t, (dir / "in.exr").c_str(), true);
  for (std::size_t i = 0; i < t.weight.size(); ++i) {
    const bool gone = empty(i);
    t.accR[i] = gone ? 0.0f : 5.0f;
    t.weight[i] = gone ? 0.0f : 1.0f;
  }
  PendingFile pending;
  WriteReplacement(dir / "out.exr", pending, [&](const PendingFile& p) { EncodeMap(t, p, true); });
  CommitReplacement(pending);

  Imf::TiledInputFile file((dir / "out.exr").c_str());
  ASSERT_TRUE(file.isValidLevel(0, 0));
  EXPECT_EQ(file.header().tileDescription().mode, Imf::MIPMAP_LEVELS);
  EXPECT_EQ(file.header().tileDescription().roundingMode, Imf::ROUND_DOWN);
  EXPECT_EQ(file.numLevels(), 7);  // 100, 50, 25, 12, 6, 3, 1
  EXPECT_EQ(file.levelWidth(2), 25);
  EXPECT_EQ(file.levelHeight(6), 1);
  const int w1 = file.levelWidth(1), h1 = file.levelHeight(1);
  std::vector<float> y(static_cast<std::size_t>(w1) * h1), a(y.size());
  Imf::FrameBuffer frame;
  frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(y.data()), 4, 4 * w1));
  frame.insert("A", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(a.data()), 4, 4 * w1));
  file.setFrameBuffer(frame);
  file.readTiles(0, file.numXTiles(1) - 1, 0, file.numYTiles(1) - 1, 1);
  for (std::size_t i = 0; i < y.size(); ++i) {
    ASSERT_EQ(y[i], 5.0f) << i;  // every level-1 texel has a covered texel below it
    ASSERT_GT(a[i], 0.0f);
    ASSERT_LE(a[i], 1.0f);
  }
}

TEST(MipLevels, LevelCountsAndOddSizes) {
  struct Case {
    int w, h, levels;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{2, 1, 2}, Case{7, 3, 3}, Case{64, 64, 7}, Case{4096, 17, 13}}) {
    EXPECT_EQ(MipLevelCount(c.w, c.h), c.levels) << c.w << "x" << c.h;
  }
  // A 3 × 1 row reduces to one texel over all three: none is dropped.
  Texture t;
  t.channels = 1;
  t.outWidth = 3;
  t.outHeight = 1;
  t.accR.assign({1.0f, 2.0f, 6.0f});
  t.weight.assign({1.0f, 0.0f, 1.0f});
  std::vector<MipLevel> levels = MakeMipLevels(t, false, false);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].planes[0][0], 3.5f);  // covered texels only
  EXPECT_FLOAT_EQ(levels[0].coverage[0], 2.0f / 3.0f);
  levels = MakeMipLevels(t, true, false);
  EXPECT_EQ(levels[0].planes[0][0], 3.0f);  // padded: every texel counts
}

// The per-texel method carries a float height map onto the same layout bit
// for bit, and the output keeps it float.
TEST(ExrChannels, FloatHeightsSurviveAnIdentityCarryBitForBit) {
  TempDir dir;
  const int W = 128, H = 64;
  Imf::Header header(W, H);
  header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
  std::vector<float> heights(static_cast<std::size_t>(W) * H);
  for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = 10.0f + 0.010f * static_cast<float>(i) / heights.size();
  {
    Imf::FrameBuffer frame;
    frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(heights.data()), 4, 4 * W));
    Imf::OutputFile file((dir / "h.exr").c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(H);
  }
  const example::ExampleMesh e = example::MakeTorus(32, 16, example::Layout::Grid, false);
  const Mesh source = testing::MeshFromExample(e), target = testing::MeshFromExample(e);
  Texture t;
  t.format.exrChannels = true;
  ReadMap(t, (dir / "h.exr").c_str(), true);
  Texture* const all[] = {&t};
  TransferByTexels({source, target, all, 1});
  PendingFile pending;
  WriteReplacement(dir / "out.exr", pending, [&](const PendingFile& p) { EncodeMap(t, p, true); });
  CommitReplacement(pending);
  const Read out = ReadChannels(dir / "out.exr");
  ASSERT_EQ(out.types.at("Y"), Imf::FLOAT);
  const auto& y = out.values.at("Y");
  // Texels whose centres lie in a chart read their own source texel; those
  // a chart only overlaps at its edge read the chart texels beside them.
  ChartMask mask;
  BuildChartMask(MeshView(source), W, H, mask);
  std::size_t covered = 0, differ = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (!mask.inside[i]) continue;
    ++covered;
    differ += SameBits(y[i], heights[i]) ? 0 : 1;
  }
  EXPECT_GT(covered, y.size() / 2);
  EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace texshift
