/*
 * Checks loading and writing of textures through small EXR files made in a temporary directory,
 * some of them by OpenEXR directly and then cut short or patched. The load tests compare texel
 * values, plane sizes and the text printed to stdout, or the error raised for headers that must be
 * refused. The write tests first load a file so that the planes get their sizes, then set the
 * accumulators and weights by hand, write, and read the result back with OpenEXR. Stdout is
 * captured around loads and writes, since both print progress lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfPartType.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>

#include "test_support.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

using testing::TempDir;

Imf::Rgba Px(float r, float g, float b, float a = 1.0f) { return Imf::Rgba(r, g, b, a); }

void LoadQuietly(Texture& t, const std::string& path) {
  ::testing::internal::CaptureStdout();
  t.LoadEXR(path.c_str());
  ::testing::internal::GetCapturedStdout();
}

TEST(TextureLoad, DataWindowOffsetAndNonSquareLayout) {
  TempDir dir;
  const int w = 128, h = 64;
  std::vector<Imf::Rgba> pixels(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[x + y * w] = Px(x, y, x + y);
  // The window starts at (-8, 5), so reading by absolute pixel coordinates would shift the texels.
  // All values are whole numbers up to 127 + 63 = 190, which a half holds exactly, so the checks
  // below can use plain equality.
  testing::WriteRgbaExr(dir / "t.exr", -8, 5, w, h, pixels);

  Texture t;
  ::testing::internal::CaptureStdout();
  t.LoadEXR((dir / "t.exr").c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "LoadEXR " + (dir / "t.exr") + "\nDone!\n");
  ASSERT_EQ(t.width, w);
  ASSERT_EQ(t.height, h);
  // Loading sizes the accumulator and weight planes as well as the input planes, one entry per
  // texel.
  for (const auto* plane : {&t.inR, &t.inG, &t.inB, &t.accR, &t.accG, &t.accB, &t.weight}) {
    ASSERT_EQ(plane->size(), static_cast<size_t>(w * h));
  }
  // Texel (0, 0) is the window's first pixel, texel (x, y) at x + y * width.
  for (int y : {0, 1, 63})
    for (int x : {0, 7, 127}) {
      // With a width of 128, texel (7, 1) is index 135 and must hold (7, 1, 8); swapping width and
      // height would give another index.
      const int i = x + y * w;
      EXPECT_EQ(t.inR[i], x);
      EXPECT_EQ(t.inG[i], y);
      EXPECT_EQ(t.inB[i], x + y);
    }
  for (float v : t.accR) ASSERT_EQ(v, 0.0f);
  for (float v : t.weight) ASSERT_EQ(v, 0.0f);
}

TEST(TextureLoad, SmallNonSquareAndSpecialHalfValues) {
  TempDir dir;
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Imf::Rgba> pixels = {Px(0, 0, 0),    Px(1, 0, 0), Px(2, 0, 0), Px(-0.0f, inf, -inf),
                                   Px(4, 0, 0),    Px(5, 0, 0), Px(6, 0, 0), Px(7, 0, 0)};
  pixels[0].r.setBits(0x7e00);  // a half NaN
  testing::WriteRgbaExr(dir / "t.exr", 0, 0, 4, 2, pixels);
  Texture t;
  LoadQuietly(t, dir / "t.exr");
  ASSERT_EQ(t.width, 4);
  ASSERT_EQ(t.height, 2);
  EXPECT_EQ(t.inR[7], 7.0f);  // texel (3, 1)
  EXPECT_TRUE(std::isnan(t.inR[0]));
  EXPECT_EQ(t.inR[3], 0.0f);
  // Negative zero compares equal to 0.0f in the line above, so only the sign bit shows that the
  // sign survived.
  EXPECT_TRUE(std::signbit(t.inR[3]));
  EXPECT_EQ(t.inG[3], inf);
  EXPECT_EQ(t.inB[3], -inf);
}

// A file whose header declares `channels` FLOAT channels over a w × h window
// and whose pixels were never written.
void WriteUnfilledFloatExr(const std::string& path, int w, int h, int channels,
                           Imf::Compression compression) {
  Imf::Header header(w, h);
  header.compression() = compression;
  for (int c = 0; c < channels; ++c) {
    header.channels().insert("C" + std::to_string(c), Imf::Channel(Imf::FLOAT));
  }
  // Constructing the file writes the header, and no pixels follow, so a header with many channels
  // costs little disk space.
  Imf::OutputFile file(path.c_str(), header);
}

// Writes a 1 × 1 deep file with one sample. A deep slice points to an array of pointers to
// samples, not to the samples, hence the address of `pointer`; `count`, `value` and `pointer` must
// live until writePixels has read them.
void WriteDeepExr(const std::string& path) {
  Imf::Header header(1, 1);
  header.setType(Imf::DEEPSCANLINE);
  // Deep scan-line files do not accept the header's default ZIP compression; ZIPS, one line per
  // chunk, is allowed.
  header.compression() = Imf::ZIPS_COMPRESSION;
  header.channels().insert("R", Imf::Channel(Imf::HALF));
  unsigned count = 1;
  half value(0.5f);
  half* pointer = &value;
  Imf::DeepFrameBuffer fb;
  fb.insertSampleCountSlice(
      Imf::Slice(Imf::UINT, reinterpret_cast<char*>(&count), sizeof count, sizeof count));
  fb.insert("R", Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(&pointer), sizeof pointer,
                                sizeof pointer, sizeof(half)));
  Imf::DeepScanLineOutputFile file(path.c_str(), header);
  file.setFrameBuffer(fb);
  file.writePixels(1);
}

// Headers the full reader would size its allocations by, refused from the
// header alone.
TEST(TextureLoad, HeaderChecksRefuseBeforeTheReaderAllocates) {
  TempDir dir;
  // 64 scanlines of one chunk each: a 512-byte offset table.
  std::vector<Imf::Rgba> lines(8 * 64, Px(1, 1, 1));
  {
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(7, 63));
    Imf::RgbaOutputFile file((dir / "lines.exr").c_str(), Imf::Header(8, 64, 1.0f, Imath::V2f(0, 0), 1.0f,
                                                                    Imf::INCREASING_Y, Imf::NO_COMPRESSION),
                             Imf::WRITE_RGBA);
    file.setFrameBuffer(lines.data(), 1, 8);
    file.writePixels(64);
  }
  const std::string full = testing::ReadText(dir / "lines.exr");
  const std::size_t headerEnd = full.find("screenWindowWidth") + 32;  // name, type, size, value, end
  // Keeps the header and at most 100 bytes after it, so the file ends inside the 512-byte offset
  // table.
  testing::WriteText(dir / "short_table.exr", full.substr(0, headerEnd + 100));
  // One 32-line PIZ chunk of 2^20 × 32 × 64 floats: 8 GiB to decode at once.
  WriteUnfilledFloatExr(dir / "wide_chunk.exr", 1, 1, 64, Imf::PIZ_COMPRESSION);
  // Only the header changes; the file stays small. Window corners are inclusive, so this gives
  // 2^20 × 32 texels, and at 64 channels of 4 bytes one chunk comes to 8589934592 bytes, the
  // number in the expected message.
  testing::PatchExrDataWindow(dir / "wide_chunk.exr", 0, 0, (1 << 20) - 1, 31);
  WriteDeepExr(dir / "deep.exr");
  testing::WriteText(dir / "huge.exr", full);
  // From -70000 to -1 inclusive is 70000 texels a side. Each side fits an int, but the product,
  // 4900000000, exceeds 2147483647.
  testing::PatchExrDataWindow(dir / "huge.exr", -70000, -70000, -1, -1);

  struct Case {
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      {"short_table.exr", "truncated file: its chunk offset tables need 512 bytes but the file has "},
      {"wide_chunk.exr", "part 0 has chunks of 8589934592 bytes, more than the reader can decode"},
      {"deep.exr", "part 0 holds deep data, which is not a texture"},
      {"huge.exr", "data window of 70000 x 70000 texels exceeds the limit of 2147483647 texels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Texture t;
    ::testing::internal::CaptureStdout();
    try {
      t.LoadEXR((dir / c.file).c_str());
      ::testing::internal::GetCapturedStdout();
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      ::testing::internal::GetCapturedStdout();
      // rfind from position 0 matches only at the start, so each reason is a prefix and the rest
      // of the message, such as the actual file size, is left open.
      EXPECT_EQ(std::string(e.what()).rfind(c.reason, 0), 0u) << e.what();
    }
    // A refused load leaves the input plane unallocated.
    EXPECT_EQ(t.inR.size(), 0u);
  }
}

TEST(TextureWrite, HalfConversionsAlphaAndHeader) {
  TempDir dir;
  Texture t;
  testing::WriteRgbaExr(dir / "in.exr", 3, -2, 3, 2, std::vector<Imf::Rgba>(6, Px(1, 1, 1)));
  LoadQuietly(t, dir / "in.exr");
  struct Case {
    float in;
    float out;
  };
  // Each value meets one rule of the float to half conversion: exact; rounded to the nearest half
  // (0.1 becomes 1638/16384); just under the 65520 limit, so rounded down to the largest half;
  // overflow to infinity; underflow to zero; and a kept negative zero.
  const Case cases[] = {{0.5f, 0.5f},      {0.1f, 0.0999755859375f},
                        {65519.0f, 65504.0f}, {70000.0f, std::numeric_limits<float>::infinity()},
                        {1.0e-9f, 0.0f},   {-0.0f, -0.0f}};
  for (int i = 0; i < 6; ++i) {
    t.accR[i] = cases[i].in;
    t.accG[i] = -cases[i].in;
    t.accB[i] = 0.0f;
    // Even texels have no weight and odd ones have 9. The expected colours are the same
    // conversions in both cases, so weight neither scales nor blanks the colour; it only decides
    // alpha, 0 or 1.
    t.weight[i] = i % 2 ? 9.0f : 0.0f;
  }
  ::testing::internal::CaptureStdout();
  t.WriteEXR((dir / "out.exr").c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "WriteEXR " + (dir / "out.exr") + "\nDone!\n");
  // The listing must match exactly, so a temporary file left by the write would fail here.
  EXPECT_EQ(testing::ListDir(dir.path), (std::vector<std::string>{"in.exr", "out.exr"}));

  Imf::InputFile raw((dir / "out.exr").c_str());
  const Imf::Header& hdr = raw.header();
  EXPECT_EQ(hdr.compression(), Imf::PIZ_COMPRESSION);
  EXPECT_EQ(hdr.lineOrder(), Imf::INCREASING_Y);
  // The input's window began at (3, -2), but the output's begins at (0, 0): the offset is not
  // carried over.
  EXPECT_EQ(hdr.dataWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(2, 1)));
  EXPECT_EQ(hdr.displayWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(2, 1)));
  for (const char* c : {"R", "G", "B", "A"}) {
    ASSERT_NE(hdr.channels().findChannel(c), nullptr) << c;
    EXPECT_EQ(hdr.channels().findChannel(c)->type, Imf::HALF) << c;
  }

  Imf::RgbaInputFile in((dir / "out.exr").c_str());
  std::vector<Imf::Rgba> back(6);
  in.setFrameBuffer(back.data(), 1, 3);
  in.readPixels(0, 1);
  for (int i = 0; i < 6; ++i) {
    const float r = back[i].r, g = back[i].g;
    EXPECT_EQ(r, cases[i].out) << "case " << i;
    EXPECT_EQ(std::signbit(r), std::signbit(cases[i].out)) << "case " << i;
    EXPECT_EQ(g, -cases[i].out) << "case " << i;
    EXPECT_EQ(static_cast<float>(back[i].b), 0.0f);
    EXPECT_FALSE(std::signbit(static_cast<float>(back[i].b)));
    EXPECT_EQ(static_cast<float>(back[i].a), i % 2 ? 1.0f : 0.0f);
  }
}

TEST(TextureWrite, FailedWriteLeavesNoPartialFileAndOldFileIntact) {
  TempDir dir;
  Texture t;
  testing::WriteRgbaExr(dir / "in.exr", 0, 0, 2, 2, std::vector<Imf::Rgba>(4, Px(1, 1, 1)));
  LoadQuietly(t, dir / "in.exr");
  ::testing::internal::CaptureStdout();
  // The parent directory does not exist, so the output cannot be created.
  EXPECT_THROW(t.WriteEXR((dir / "missing/out.exr").c_str()), std::exception);
  // A directory in the way: nothing may be left behind beside it.
  std::filesystem::create_directory(dir / "isdir");
  EXPECT_THROW(t.WriteEXR((dir / "isdir").c_str()), std::exception);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::ListDir(dir.path), (std::vector<std::string>{"in.exr", "isdir"}));
  EXPECT_TRUE(testing::ListDir(dir / "isdir").empty());
}

}  // namespace
}  // namespace texshift
