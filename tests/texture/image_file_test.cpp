// Maps in the common image formats: what is read, what is written back, and
// what is refused (with one reason, nothing printed, nothing allocated).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <OpenImageIO/imageio.h>
#include <zlib.h>

#include "example/example.hpp"
#include "test_support.hpp"
#include "texture/image_file.hpp"
#include "map_io.hpp"
#include "texture/map_file.hpp"
#include "texture/sample_values.hpp"

namespace texshift {
namespace {

using testing::TempDir;
using OIIO::TypeDesc;

// An image file as OpenImageIO sees it: size, channels, type, and the
// samples as floats (interleaved).
struct Image {
  // Samples lie row by row, channels together: channel c of texel (x, y) is at samples[(y * width
  // + x) * channels + c]. The tests count on this layout when they compare with the separate
  // planes of a Texture.
  int width = 0, height = 0, channels = 0;
  TypeDesc type;
  std::vector<float> samples;
};

// Writes `image` to `path` (format by extension), samples as stored: no
// premultiplication by alpha.
void WriteFile(const std::string& path, const Image& image) {
  // The extension picks the encoder, so the file name in a test case decides the format. The
  // ASSERTs only leave this function: a caller goes on after a failed write, and its later read
  // then fails too.
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << OIIO::geterror();
  OIIO::ImageSpec spec(image.width, image.height, image.channels, image.type);
  // The names and alpha_channel mark the second of two channels as alpha, so that a writer does
  // not take it for a second colour.
  if (image.channels == 2) {
    spec.channelnames = {"Y", "A"};
    spec.alpha_channel = 1;
  }
  if (image.channels == 1) spec.channelnames = {"Y"};
  // Tells the writer that the colour is not multiplied by alpha, so it has nothing to divide out
  // or convert. ReadFile asks for the same on the way back; without both, texels with alpha below
  // 1 could change on the trip.
  spec.attribute("oiio:UnassociatedAlpha", 1);
  // OpenImageIO stores half samples in a TIFF as 32-bit floats unless this is set, and the half
  // cases would then not test half input.
  if (image.type == TypeDesc::HALF) spec.attribute("tiff:half", 1);
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, image.samples.data())) << out->geterror();
  ASSERT_TRUE(out->close()) << out->geterror();
  // Taking the error text also clears it, so the ImageOutput is not destroyed with a message still
  // pending.
  out->geterror();
}

// Reads a file back through OpenImageIO alone, without the code under test. When the file does not
// open, the failure is recorded and an image of size 0 x 0 returned, so callers check the size or
// the sample count before they index. EXPECT is used because ASSERT cannot leave a function that
// returns a value.
Image ReadFile(const std::string& path) {
  Image image;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return image;
  const OIIO::ImageSpec& spec = in->spec();
  image.width = spec.width;
  image.height = spec.height;
  image.channels = spec.nchannels;
  image.type = spec.format;
  // The cast comes first so that the whole product is computed in size_t rather than int.
  const size_t n = static_cast<size_t>(spec.width) * spec.height * spec.nchannels;
  image.samples.resize(n);
  // Integers as stored, k / max exactly as a float; other types as floats.
  if (spec.format == TypeDesc::UINT8 || spec.format == TypeDesc::UINT16) {
    // Both integer depths are read as 16 bits. OpenImageIO widens an 8-bit k to k * 257, so 10
    // arrives as 2570, and the division by 257 below gives 10 again. Dividing by max in double and
    // rounding once to float repeats what Pattern does, which is why the tests may compare with
    // ==.
    std::vector<std::uint16_t> k(n);
    EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, TypeDesc::UINT16, k.data()));
    const double max = spec.format == TypeDesc::UINT8 ? 255.0 : 65535.0;
    for (size_t i = 0; i < n; ++i) {
      const double stored = spec.format == TypeDesc::UINT8 ? std::round(k[i] / 257.0) : k[i];
      image.samples[i] = static_cast<float>(stored / max);
    }
  } else {
    EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, TypeDesc::FLOAT, image.samples.data()));
  }
  return image;
}

// Samples that every integer depth holds exactly: k / 255 for 8 bits,
// k / 65535 for 16 (wider steps than 8 bits can tell), distinct per texel and
// channel so that any mix-up of rows, columns or channels shows.
// A smooth pattern instead (`smooth`) suits lossy formats.
Image Pattern(int w, int h, int channels, TypeDesc type, bool smooth = false) {
  Image image{w, h, channels, type, {}};
  const double max = type == TypeDesc::UINT8 ? 255.0 : 65535.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // The plain pattern wraps at 256: texel (1, 0), channel 0 gives 37 + 7 = 44. The smooth
        // one does not wrap, so the caller keeps it small: at 6 x 4 with 4 channels the largest k
        // is 60 + 40 + 18 + 60 = 178.
        const int k = smooth ? 60 + 8 * x + 6 * y + 20 * c : (37 * x + 101 * y + 61 * c + 7) % 256;
        // For k = 44, 8 bits give 44 / 255 and 16 bits 11267 / 65535. A 16-bit map squeezed
        // through 8 bits would come back as 44 * 257 = 11308, so the added 3 exposes the loss. The
        // largest 16-bit level is 255 * 256 + 3 = 65283, still in range. Floats run from -2 to
        // 5.96875 in steps of 1/32, which a half holds exactly too.
        const float v = type == TypeDesc::UINT8 || type == TypeDesc::UINT16
                            ? static_cast<float>((type == TypeDesc::UINT8 ? k : k * 256 + 3) / max)
                            : 0.03125f * k - 2.0f;  // floats: negatives and above 1 too
        image.samples.push_back(v);
      }
  return image;
}

// Runs f and returns what it printed on standard output, so a test can check the log or drop it.
template <typename F>
auto Quietly(F&& f) {
  ::testing::internal::CaptureStdout();
  // f must not let an exception out: the capture would stay open, and GoogleTest allows only one
  // capture of standard output at a time. Tests of throwing calls therefore put EXPECT_THROW
  // inside f.
  f();
  return ::testing::internal::GetCapturedStdout();
}

// The transfer's stand-in: the result is the input, every texel covered.
void CopyInputToResult(Texture& t) {
  // Only the planes the map has are copied. The weight of 1 is well above the coverage threshold,
  // so no texel counts as uncovered unless a test lowers its weight afterwards.
  for (int c = 0; c < t.channels; ++c) t.AccPlane(c) = t.InPlane(c);
  std::fill(t.weight.begin(), t.weight.end(), 1.0f);
}

TEST(ImageRead, ChannelsDepthLayoutAndZeroedResult) {
  TempDir dir;
  struct Case {
    const char* file;
    int channels;
    TypeDesc type;
    SampleType sample;
  };
  const Case cases[] = {
      {"grey8.png", 1, TypeDesc::UINT8, SampleType::UInt8},
      {"greyalpha16.png", 2, TypeDesc::UINT16, SampleType::UInt16},
      {"rgb16.png", 3, TypeDesc::UINT16, SampleType::UInt16},
      {"rgba8.png", 4, TypeDesc::UINT8, SampleType::UInt8},
      {"rgb_float.tif", 3, TypeDesc::FLOAT, SampleType::Float},
      {"rgba_half.tif", 4, TypeDesc::HALF, SampleType::Half},
      {"grey16.tif", 1, TypeDesc::UINT16, SampleType::UInt16},
      {"rgba8.tga", 4, TypeDesc::UINT8, SampleType::UInt8},
      {"rgb8.bmp", 3, TypeDesc::UINT8, SampleType::UInt8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Width and height differ, so swapped dimensions or a transposed plane cannot pass unnoticed.
    const Image image = Pattern(5, 3, c.channels, c.type);
    WriteFile(dir / c.file, image);
    Texture t;
    ReadMap(t, (dir / c.file).c_str(), true);
    ASSERT_EQ(t.width, 5);
    ASSERT_EQ(t.height, 3);
    EXPECT_EQ(t.outWidth, 5);
    EXPECT_EQ(t.outHeight, 3);
    ASSERT_EQ(t.channels, c.channels);
    EXPECT_EQ(t.sampleType, c.sample);
    for (int ch = 0; ch < 4; ++ch) {
      // Planes beyond the channel count must stay empty, not merely zero: a grey map has 15
      // samples in plane 0 and none in planes 1 to 3.
      const size_t expected = ch < c.channels ? 15u : 0u;
      EXPECT_EQ(t.InPlane(ch).size(), expected) << ch;
      EXPECT_EQ(t.AccPlane(ch).size(), expected) << ch;
      for (float v : t.AccPlane(ch)) ASSERT_EQ(v, 0.0f);
    }
    ASSERT_EQ(t.weight.size(), 15u);
    for (float v : t.weight) ASSERT_EQ(v, 0.0f);
    // Row 0 is the file's top row; the values are the stored ones, exactly
    // (a half TIFF's through half precision).
    for (int i = 0; i < 15; ++i)
      for (int ch = 0; ch < c.channels; ++ch) {
        // Texel i of the plane is sample i * channels + ch of the interleaved file: for RGB, texel
        // 7, channel 2 is sample 23.
        float expected = image.samples[static_cast<size_t>(i) * c.channels + ch];
        if (c.type == TypeDesc::HALF) expected = static_cast<float>(half(expected));
        ASSERT_EQ(t.InPlane(ch)[i], expected) << "texel " << i << " channel " << ch;
      }
  }
}

TEST(ImageRead, ColourIsNotPremultipliedByAlpha) {
  TempDir dir;
  // With alpha at 128 a premultiplied red of 200 would come back near 100, far from the exact
  // match asked for below.
  Image image{1, 1, 4, TypeDesc::UINT8, {200 / 255.0f, 100 / 255.0f, 50 / 255.0f, 128 / 255.0f}};
  for (const char* file : {"a.png", "a.tif", "a.tga"}) {
    SCOPED_TRACE(file);
    WriteFile(dir / file, image);
    Texture t;
    ReadMap(t, (dir / file).c_str(), true);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t.InPlane(c)[0], image.samples[c]) << c;
  }
}

// A colour map's file: 8- and 16-bit colour channels come in as the linear
// light of their sRGB levels and go out as those levels again, an alpha and
// float samples as stored. Across depths, each file keeps its own encoding:
// an 8-bit map written as EXR holds linear light, a float map written as
// 16-bit PNG is encoded.
TEST(ImageRead, ColourMapsHoldIntegerColourInLinearLight) {
  TempDir dir;
  struct Case {
    const char* in;
    int channels;
    TypeDesc type;
    const char* out;  // written back with the map's format; same depth: the input's bytes as read
  };
  const Case cases[] = {
      {"rgba8.png", 4, TypeDesc::UINT8, "rgba8_out.png"},
      {"greyalpha16.png", 2, TypeDesc::UINT16, "greyalpha16_out.png"},
      {"grey8.tif", 1, TypeDesc::UINT8, "grey8_out.tif"},
      {"rgb16.tif", 3, TypeDesc::UINT16, "rgb16_out.tif"},
      {"rgba8.tga", 4, TypeDesc::UINT8, "rgba8_out.bmp"},
      {"rgb_float.tif", 3, TypeDesc::FLOAT, "rgb_float_out.tif"},
      {"rgba_half.tif", 4, TypeDesc::HALF, "rgba_half_out.tif"},
      {"rgb.hdr", 3, TypeDesc::FLOAT, "rgb_out.hdr"},
  };
  // Each file is read twice, as stored and as colour. The stored map gives the levels from which
  // the expected linear values are worked out, and later the file that the colour map's output
  // must equal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Image image = Pattern(5, 3, c.channels, c.type);
    if (c.type == TypeDesc::FLOAT) {
      // Moves the pattern's range of -2 to 5.96875 to 0 to about 0.996. Half samples keep their
      // negatives, since that case goes only through TIFF.
      for (float& v : image.samples) v = (v + 2.0f) / 8.0f;  // Radiance holds no negatives
    }
    WriteFile(dir / c.in, image);
    Texture stored, colour;
    // The flag has to be set before ReadMap, because the conversion to linear light happens while
    // reading. The other map keeps the default and receives the samples as stored.
    colour.format.srgb = true;
    ReadMap(stored, (dir / c.in).c_str(), true);
    ReadMap(colour, (dir / c.in).c_str(), true);
    const bool integer = c.type == TypeDesc::UINT8 || c.type == TypeDesc::UINT16;
    const double max = c.type == TypeDesc::UINT8 ? 255.0 : 65535.0;
    for (int ch = 0; ch < c.channels; ++ch) {
      // Alpha is the last channel of a map with 2 or 4 channels; maps with 1 or 3 have none.
      const bool alpha = (c.channels == 2 && ch == 1) || (c.channels == 4 && ch == 3);
      for (int i = 0; i < 15; ++i) {
        const float asStored = stored.InPlane(ch)[i];
        // Recovers the integer level from its float form: 44 / 255 times 255 rounds to 44. For
        // float and half maps k is computed but not used.
        const auto k = static_cast<std::uint32_t>(std::lround(asStored * max));
        const float expected = integer && !alpha ? LinearValue(k, max) : asStored;
        ASSERT_EQ(colour.InPlane(ch)[i], expected) << "texel " << i << " channel " << ch;
      }
    }
    // Both results are written in the input's depth. The colour map must encode its linear values
    // back to the very levels it decoded, or its file would differ from the stored map's.
    CopyInputToResult(colour);
    CopyInputToResult(stored);
    const std::string asStored = dir / ("stored_" + std::string(c.out));
    Quietly([&] { WriteMap(colour, (dir / c.out).c_str()); });
    Quietly([&] { WriteMap(stored, asStored.c_str()); });
    // Comparing whole files covers the header as well as the samples, so both maps must also give
    // the same layout and depth.
    EXPECT_EQ(testing::ReadText(dir / c.out), testing::ReadText(asStored));
  }
  Image levels = Pattern(5, 3, 4, TypeDesc::UINT8);
  WriteFile(dir / "levels.png", levels);
  Texture t;
  t.format.srgb = true;
  ReadMap(t, (dir / "levels.png").c_str(), true);
  CopyInputToResult(t);
  // The map is 8-bit and marked as colour, but the EXR output must hold the linear values
  // themselves, not the levels encoded again.
  Quietly([&] { WriteMap(t, (dir / "linear.exr").c_str()); });
  const testing::RgbaImage linear = testing::ReadRgbaExr(dir / "linear.exr");
  ASSERT_EQ(linear.px.size(), 15u);
  for (std::size_t i = 0; i < levels.samples.size(); ++i) {
    const auto k = static_cast<std::uint32_t>(std::lround(levels.samples[i] * 255.0));
    // samples is interleaved RGBA: sample i belongs to texel i / 4, channel i % 4, so i = 7 is the
    // alpha of texel 1. Alpha is expected as stored, the other three in linear light.
    const float expected = i % 4 == 3 ? levels.samples[i] : LinearValue(k, 255.0);
    const Imf::Rgba& px = linear.px[i / 4];
    const half got[4] = {px.r, px.g, px.b, px.a};
    // Comparing bit patterns asks for the exact half, with no tolerance.
    ASSERT_EQ(got[i % 4].bits(), half(expected).bits()) << i;
  }
  Texture floats;
  floats.format.srgb = true;
  // Uses the TIFF that the loop above left in the directory, whose samples were already moved into
  // 0 to 1. Dropping or renaming that case breaks this part.
  ReadMap(floats, (dir / "rgb_float.tif").c_str(), true);
  CopyInputToResult(floats);
  Quietly([&] { WriteMap(floats, (dir / "encoded.png").c_str()); });
  const Image encoded = ReadFile(dir / "encoded.png");
  // PNG has no float samples, so a float map goes out with 16 bits.
  ASSERT_EQ(encoded.type, TypeDesc::UINT16);
  for (int i = 0; i < 15; ++i) {
    for (int ch = 0; ch < 3; ++ch) {
      // Float samples are taken as linear already, so the plane holds the file's values and the
      // encoding happens once, when the PNG is written.
      const float v = floats.InPlane(ch)[i];
      ASSERT_EQ(std::lround(encoded.samples[static_cast<std::size_t>(i) * 3 + ch] * 65535.0),
                QuantiseLinearSample<std::uint16_t>(v, 65535.0)) << i;
    }
  }
}

// Each input is read, carried unchanged, and written to each output; the
// output holds the input's channels and depth unless its format cannot.
TEST(ImageWrite, RoundTripsKeepChannelsAndDepthWhereTheFormatCan) {
  TempDir dir;
  struct Case {
    const char* in;
    int channels;
    TypeDesc type;
    const char* out;
    int outChannels;
    TypeDesc outType;
    // Measured in sample units, where 1 is the top integer level, so 6 / 255 allows six 8-bit
    // levels.
    float tolerance;  // 0: exact
    bool smooth = false;
  };
  // Tolerances follow from what the output loses. Float to 16 bits is off by at most half a step,
  // 0.5 / 65535. From 16 to 8 bits it is half an 8-bit step and a little float slack: 11267 /
  // 65535 is 43.84 steps of 1 / 255 and is stored as 44, off by 0.16.
  const Case cases[] = {
      {"a.png", 3, TypeDesc::UINT8, "a_out.png", 3, TypeDesc::UINT8, 0},
      {"b.png", 4, TypeDesc::UINT16, "b_out.png", 4, TypeDesc::UINT16, 0},
      {"c.png", 1, TypeDesc::UINT8, "c_out.png", 1, TypeDesc::UINT8, 0},
      {"d.png", 2, TypeDesc::UINT16, "d_out.png", 2, TypeDesc::UINT16, 0},
      {"e.tif", 3, TypeDesc::FLOAT, "e_out.tif", 3, TypeDesc::FLOAT, 0},
      {"f.tif", 2, TypeDesc::UINT8, "f_out.TIFF", 2, TypeDesc::UINT8, 0},
      {"g.tif", 4, TypeDesc::HALF, "g_out.tif", 4, TypeDesc::HALF, 0},
      {"h.tga", 4, TypeDesc::UINT8, "h_out.tga", 4, TypeDesc::UINT8, 0},
      {"i.bmp", 3, TypeDesc::UINT8, "i_out.bmp", 3, TypeDesc::UINT8, 0},
      // Across formats.
      {"j.tif", 3, TypeDesc::UINT16, "j_out.png", 3, TypeDesc::UINT16, 0},
      {"k.png", 4, TypeDesc::UINT8, "k_out.tif", 4, TypeDesc::UINT8, 0},
      {"l.png", 2, TypeDesc::UINT8, "l_out.tga", 2, TypeDesc::UINT8, 0},
      // Formats that cannot hold the input as it is.
      {"m.tif", 3, TypeDesc::FLOAT, "m_out.png", 3, TypeDesc::UINT16, 0.5f / 65535},
      {"n.png", 4, TypeDesc::UINT8, "n_out.jpg", 3, TypeDesc::UINT8, 6 / 255.0f, true},
      {"o.png", 2, TypeDesc::UINT8, "o_out.jpeg", 1, TypeDesc::UINT8, 6 / 255.0f, true},
      {"p.png", 4, TypeDesc::UINT16, "p_out.tga", 4, TypeDesc::UINT8, 0.501f / 255},
      // Lossy inputs: Radiance's shared exponent keeps 8 bits of the largest
      // channel, JPEG is near.
      {"q.hdr", 3, TypeDesc::FLOAT, "q_out.hdr", 3, TypeDesc::FLOAT, 1 / 128.0f},
      {"r.jpg", 3, TypeDesc::UINT8, "r_out.png", 3, TypeDesc::UINT8, 6 / 255.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
    Image image = Pattern(6, 4, c.channels, c.type, c.smooth);
    // An integer PNG would clamp negatives to 0, and Radiance files cannot hold them. Float TIFF
    // to float TIFF keeps the full range, so that case also shows that negatives and values above
    // 1 survive.
    const bool noNegatives = std::string(c.out).find(".png") != std::string::npos ||
                            std::string(c.in).find(".hdr") != std::string::npos;
    if (c.type == TypeDesc::FLOAT && noNegatives) {
      for (float& v : image.samples) v = (v + 2.0f) / 8.0f;  // into [0, 1]: no negatives there
    }
    WriteFile(dir / c.in, image);
    Texture t;
    ReadMap(t, (dir / c.in).c_str(), true);
    CopyInputToResult(t);
    const std::string log = Quietly([&] { WriteMap(t, (dir / c.out).c_str()); });
    // The log must match completely, so any further line on standard output fails the case.
    EXPECT_EQ(log, "WriteImage " + (dir / c.out) + "\nDone!\n");
    const Image back = ReadFile(dir / c.out);
    ASSERT_EQ(back.width, 6);
    ASSERT_EQ(back.height, 4);
    ASSERT_EQ(back.channels, c.outChannels);
    EXPECT_EQ(back.type, c.outType);
    for (int i = 0; i < 24; ++i)
      for (int ch = 0; ch < c.outChannels; ++ch) {
        // Input and output are indexed with their own channel counts, as they can differ. Going
        // from RGBA to JPEG, texel 2, channel 1 is sample 9 of the input but sample 7 of the
        // output. Dropped channels are the last ones, so ch means the same on both sides.
        float expected = image.samples[static_cast<size_t>(i) * c.channels + ch];
        if (c.type == TypeDesc::HALF) expected = static_cast<float>(half(expected));
        const float got = back.samples[static_cast<size_t>(i) * c.outChannels + ch];
        if (c.tolerance == 0) {
          ASSERT_EQ(got, expected) << "texel " << i << " channel " << ch;
        } else {
          ASSERT_NEAR(got, expected, c.tolerance) << "texel " << i << " channel " << ch;
        }
      }
  }
}

// Layouts a format cannot hold: grey fills R, G and B; alpha is dropped
// where there is no room for it, kept beside grey as RGBA where there is.
TEST(ImageWrite, GreyAndAlphaWhereTheFormatLacksTheLayout) {
  TempDir dir;
  // One row of two texels; the grey and alpha samples alternate in greyAlpha, so texel 0 is grey
  // 10 with alpha 30.
  const Image grey{2, 1, 1, TypeDesc::UINT8, {10 / 255.0f, 20 / 255.0f}};
  const Image greyAlpha{2, 1, 2, TypeDesc::UINT8, {10 / 255.0f, 30 / 255.0f, 20 / 255.0f, 40 / 255.0f}};
  struct Case {
    const Image* in;
    const char* out;
    std::vector<float> expected;  // all channels of both texels, as read back
  };
  const float g0 = 10 / 255.0f, g1 = 20 / 255.0f, a0 = 30 / 255.0f, a1 = 40 / 255.0f;
  const Case cases[] = {
      {&grey, "grey.hdr", {g0, g0, g0, g1, g1, g1}},
      {&greyAlpha, "greyalpha.hdr", {g0, g0, g0, g1, g1, g1}},
      {&greyAlpha, "greyalpha.bmp", {g0, g0, g0, a0, g1, g1, g1, a1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // The same input file is rewritten for each case; only the output name changes.
    WriteFile(dir / "in.png", *c.in);
    Texture t;
    ReadMap(t, (dir / "in.png").c_str(), true);
    CopyInputToResult(t);
    Quietly([&] { WriteMap(t, (dir / c.out).c_str()); });
    const Image back = ReadFile(dir / c.out);
    // The count checks the layout before anything is indexed: two texels make 6 samples as RGB and
    // 8 as RGBA.
    ASSERT_EQ(back.samples.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      // Radiance's shared exponent keeps 8 bits of the largest channel.
      EXPECT_NEAR(back.samples[i], c.expected[i], c.expected[i] / 128) << i;
    }
  }
}

TEST(ImageWrite, IntegerSamplesRoundToNearestAndClamp) {
  TempDir dir;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    int as8;
    int as16;
  };
  // Halves round up: 0.5 * 255 = 127.5 gives 128 and 0.5 * 65535 = 32767.5 gives 32768. A value
  // just under half an 8-bit step is 0 in 8 bits but 0.49 * 257 = 125.9, so 126, in 16. Values
  // outside 0 to 1 clamp, infinities included, and NaN becomes 0.
  const Case cases[] = {
      {-0.5f, 0, 0},           {-0.0f, 0, 0},          {0.49f / 255, 0, 126},  {0.51f / 255, 1, 131},
      {0.5f, 128, 32768},      {127.49f / 255, 127, 32765}, {1.0f, 255, 65535}, {1.5f, 255, 65535},
      {inf, 255, 65535},       {-inf, 0, 0},           {nan, 0, 0},            {0.49f / 65535, 0, 0},
  };
  const int n = static_cast<int>(std::size(cases));
  for (const auto& [depth, file] : {std::pair{TypeDesc::UINT8, "r8.png"}, std::pair{TypeDesc::UINT16, "r16.png"}}) {
    SCOPED_TRACE(file);
    Texture t;
    // The input only sets the map's size and depth, one texel per case in a single row. The depth
    // read here decides the depth written.
    WriteFile(dir / "in.png", Image{n, 1, 1, depth, std::vector<float>(n, 0.0f)});
    ReadMap(t, (dir / "in.png").c_str(), true);
    // The values go straight into the result plane, since an integer PNG could not carry
    // negatives, infinities or NaN. The weights stay at the zeros ReadMap left, so the test also
    // expects uncovered texels to be written with the values they hold.
    for (int i = 0; i < n; ++i) t.accR[i] = cases[i].value;
    Quietly([&] { WriteMap(t, (dir / file).c_str()); });
    const Image back = ReadFile(dir / file);
    ASSERT_EQ(back.type, depth);
    for (int i = 0; i < n; ++i) {
      const double stored = back.samples[i] * (depth == TypeDesc::UINT8 ? 255.0 : 65535.0);
      EXPECT_EQ(std::lround(stored), depth == TypeDesc::UINT8 ? cases[i].as8 : cases[i].as16)
          << "value " << cases[i].value;
    }
  }
}

// EXR outputs of maps read from other formats: half RGBA, PIZ; grey fills R,
// G and B; alpha is the map's own when it has one, coverage otherwise.
TEST(MapWrite, ExrOutputsOfEveryChannelCount) {
  TempDir dir;
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(channels);
    Image image = Pattern(3, 2, channels, TypeDesc::UINT16);
    WriteFile(dir / "in.png", image);
    Texture t;
    ReadMap(t, (dir / "in.png").c_str(), true);
    CopyInputToResult(t);
    // Just below the threshold of the weight test. Only alpha may show it: the loop still expects
    // texel 4 to keep its colour, and an alpha from the map itself to stay unchanged.
    t.weight[4] = 0.0009f;  // not covered
    Quietly([&] { WriteMap(t, (dir / "out.exr").c_str()); });
    Imf::RgbaInputFile in((dir / "out.exr").c_str());
    EXPECT_EQ(in.compression(), Imf::PIZ_COMPRESSION);
    // Alpha is written even for maps without one, because it then carries the coverage.
    EXPECT_EQ(in.channels(), Imf::WRITE_RGBA);
    std::vector<Imf::Rgba> px(6);
    // Strides count pixels, not bytes: 1 to the next texel and 3, the width, to the next row.
    // readPixels then takes both rows, 0 and 1.
    in.setFrameBuffer(px.data(), 1, 3);
    in.readPixels(0, 1);
    for (int i = 0; i < 6; ++i) {
      const float* s = &image.samples[static_cast<size_t>(i) * channels];
      const float r = s[0], g = channels >= 3 ? s[1] : s[0], b = channels >= 3 ? s[2] : s[0];
      // For 1 or 3 channels texel 4 has alpha 0 and the others 1. With 2 or 4 channels the map's
      // last channel is used and the weights play no part.
      const float a = channels == 2 ? s[1] : channels == 4 ? s[3] : (i == 4 ? 0.0f : 1.0f);
      EXPECT_EQ(static_cast<float>(px[i].r), static_cast<float>(half(r))) << i;
      EXPECT_EQ(static_cast<float>(px[i].g), static_cast<float>(half(g))) << i;
      EXPECT_EQ(static_cast<float>(px[i].b), static_cast<float>(half(b))) << i;
      EXPECT_EQ(static_cast<float>(px[i].a), static_cast<float>(half(a))) << i;
    }
  }
}

// An EXR map carried to EXR through the dispatch is the file the classic
// writer makes, byte for byte; the dispatch keeps the classic log lines.
TEST(MapWrite, ExrMapsMatchTheClassicWriter) {
  TempDir dir;
  std::vector<Imf::Rgba> pixels;
  for (int i = 0; i < 12; ++i) pixels.emplace_back(0.1f * i, -0.2f * i, 3.0f, 0.5f);
  testing::WriteRgbaExr(dir / "in.exr", 2, 3, 4, 3, pixels);
  Texture t;
  EXPECT_EQ(Quietly([&] { LoadMap(t, (dir / "in.exr").c_str()); }), "LoadEXR " + (dir / "in.exr") + "\nDone!\n");
  // The file is RGBA with alpha 0.5 throughout, yet the map counts three channels: an EXR's alpha
  // is not carried as a fourth.
  EXPECT_EQ(t.channels, 3);
  EXPECT_EQ(t.sampleType, SampleType::Half);
  CopyInputToResult(t);
  // One uncovered texel makes the comparison include how both writers treat missing coverage.
  t.weight[5] = 0.0f;
  EXPECT_EQ(Quietly([&] { WriteMap(t, (dir / "map.EXR").c_str()); }), "WriteEXR " + (dir / "map.EXR") + "\nDone!\n");
  Quietly([&] { t.WriteEXR((dir / "classic.exr").c_str()); });
  EXPECT_EQ(testing::ReadText(dir / "map.EXR"), testing::ReadText(dir / "classic.exr"));
}

TEST(MapWrite, LoadAndWriteLogLines) {
  TempDir dir;
  WriteFile(dir / "in.tga", Pattern(2, 2, 3, TypeDesc::UINT8));
  Texture t;
  EXPECT_EQ(Quietly([&] { LoadMap(t, (dir / "in.tga").c_str()); }), "LoadImage " + (dir / "in.tga") + "\nDone!\n");
  // No transfer has run, so the mask is made from the zero weights that reading left; here only
  // the log matters.
  EXPECT_EQ(Quietly([&] { WriteCoverage(t, (dir / "mask.png").c_str()); }),
            "WriteCoverage " + (dir / "mask.png") + "\nDone!\n");
}

TEST(Coverage, MaskIsEightBitGreyOfTheWeightTest) {
  TempDir dir;
  WriteFile(dir / "in.png", Pattern(4, 1, 3, TypeDesc::UINT16));
  Texture t;
  ReadMap(t, (dir / "in.png").c_str(), true);
  // The two middle weights lie on either side of the threshold. A weight of 7 must give 1, since
  // the mask is a yes or no, not a scaled weight. The input is 16-bit RGB, so the 8-bit grey mask
  // cannot have taken its format from the map.
  t.weight = {0.0f, 0.0009f, 0.0011f, 7.0f};
  Quietly([&] { WriteCoverage(t, (dir / "mask.png").c_str()); });
  const Image mask = ReadFile(dir / "mask.png");
  EXPECT_EQ(mask.channels, 1);
  EXPECT_EQ(mask.type, TypeDesc::UINT8);
  EXPECT_EQ(mask.samples, (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f}));

  Quietly([&] { WriteCoverage(t, (dir / "mask.exr").c_str()); });
  Imf::InputFile exr((dir / "mask.exr").c_str());
  // The EXR mask has its samples in a channel named Y. It is looked up before reading, because
  // OpenEXR fills a requested channel that the file lacks instead of failing.
  ASSERT_NE(exr.header().channels().findChannel("Y"), nullptr);
  std::vector<half> y(4);
  Imf::FrameBuffer frame;
  // Slice strides are in bytes: one half to the next texel, four halves to the next row.
  frame.insert("Y", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(y.data()), sizeof(half), 4 * sizeof(half)));
  exr.setFrameBuffer(frame);
  exr.readPixels(0, 0);
  EXPECT_EQ(std::vector<float>(y.begin(), y.end()), (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f}));
}

// ---- refused inputs

// The PNG header chunk's CRC over type and data, after editing its data.
void FixPngHeaderCrc(std::string& png) {
  // The signature takes 8 bytes and the chunk length 4. From 12 on come the type (4 bytes) and the
  // header data (13), which the CRC covers; the CRC itself follows at 12 + 17 = 29, highest byte
  // first. Call this after the last edit of the header, or a decoder refuses the file for its CRC
  // and the size check is not what gets tested.
  const std::size_t at = 12;  // chunk type "IHDR", after signature and length
  const unsigned long crc =
      crc32(0, reinterpret_cast<const Bytef*>(png.data() + at), 4 + 13);
  for (int k = 0; k < 4; ++k) png[at + 17 + k] = static_cast<char>(crc >> (24 - 8 * k));
}

// PNG stores its integers highest byte first. The four bytes are overwritten in place, so s must
// reach at least to at + 4.
void PutBigEndian32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>(v >> (24 - 8 * k));
}

// TGA and BMP store the lowest byte first. With two bytes, 60000 (0xEA60) becomes 60 EA; higher
// bits would be dropped, so v must fit the field.
void PutLittleEndian(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s[at + k] = static_cast<char>(v >> (8 * k));
}

TEST(ImageRead, BadFilesAreRefusedWithOneReasonBeforeAllocating) {
  TempDir dir;
  WriteFile(dir / "good.png", Pattern(64, 64, 3, TypeDesc::UINT8));
  WriteFile(dir / "good.tga", Pattern(8, 8, 3, TypeDesc::UINT8));
  WriteFile(dir / "good.bmp", Pattern(8, 8, 3, TypeDesc::UINT8));
  WriteFile(dir / "good.jpg", Pattern(64, 64, 3, TypeDesc::UINT8));
  WriteFile(dir / "five.tif", Pattern(2, 2, 5, TypeDesc::UINT8));
  // The good files are kept as byte strings, and each damaged one is a changed copy, so a refusal
  // comes from that one change.
  const std::string png = testing::ReadText(dir / "good.png");
  const std::string tga = testing::ReadText(dir / "good.tga");
  const std::string bmp = testing::ReadText(dir / "good.bmp");
  const std::string jpg = testing::ReadText(dir / "good.jpg");

  testing::WriteText(dir / "truncated.png", png.substr(0, png.size() / 2));
  // Signature and header chunk take 33 bytes. The 7 left over are too few for the next chunk's
  // length and type.
  testing::WriteText(dir / "header_only.png", png.substr(0, 40));
  std::string flipped = png;
  flipped[png.size() / 2] ^= 0x5a;  // inside the image data: its CRC no longer matches
  testing::WriteText(dir / "corrupt.png", flipped);
  testing::WriteText(dir / "truncated.jpg", jpg.substr(0, jpg.size() / 2));
  testing::WriteText(dir / "text.png", "not an image at all\n");
  testing::WriteText(dir / "empty.tga", "");
  // The bytes are a valid PNG in these three files, so only the name can be the reason for
  // refusal.
  testing::WriteText(dir / "pic.xyz", png);
  testing::WriteText(dir / "pic", png);
  testing::WriteText(dir / "pic.sxr", png);
  // 40000 x 40000 texels (within the limit) declared by a file of a few
  // hundred bytes, and 50000 x 50000 (beyond it).
  std::string big = png;
  PutBigEndian32(big, 16, 40000);
  PutBigEndian32(big, 20, 40000);
  FixPngHeaderCrc(big);
  testing::WriteText(dir / "big.png", big);
  // 40000 * 40000 is 1.6 billion texels, below the limit of 2147483647, so that file is refused
  // for its missing data. 50000 * 50000 is 2.5 billion and must be refused for its size.
  PutBigEndian32(big, 16, 50000);
  PutBigEndian32(big, 20, 50000);
  FixPngHeaderCrc(big);
  testing::WriteText(dir / "huge.png", big);
  std::string bigTga = tga;
  // Width and height are 16-bit fields at 12 and 14. 60000 x 30000 is 1.8 billion texels, within
  // the limit; raising only the height to 60000 below makes 3.6 billion, beyond it.
  PutLittleEndian(bigTga, 12, 60000, 2);
  PutLittleEndian(bigTga, 14, 30000, 2);
  testing::WriteText(dir / "big.tga", bigTga);
  PutLittleEndian(bigTga, 14, 60000, 2);
  testing::WriteText(dir / "huge.tga", bigTga);
  std::string bigBmp = bmp;
  // BMP has 32-bit width and height at 18 and 22. 30000 x 30000 is 900 million texels, within the
  // limit, so the short file is the reason here.
  PutLittleEndian(bigBmp, 18, 30000, 4);
  PutLittleEndian(bigBmp, 22, 30000, 4);
  testing::WriteText(dir / "big.bmp", bigBmp);
  std::filesystem::create_directory(dir / "dir.png");

  struct Case {
    const char* file;
    // Reasons that end in a colon and a space are followed by details that are not compared.
    const char* reason;  // how the message starts
  };
  const Case cases[] = {
      {"truncated.png", "truncated file: a PNG chunk runs past the end of the file"},
      {"header_only.png", "truncated file: it ends before the PNG end chunk"},
      {"corrupt.png", "cannot read the image: "},
      {"truncated.jpg", "cannot read the image: "},
      {"text.png", "cannot read the image: "},
      {"empty.tga", "cannot read the image: "},
      {"pic.xyz", "unknown image extension \".xyz\""},
      {"pic", "no file extension"},
      {"pic.sxr", "unknown image extension \".sxr\""},
      {"big.png", "truncated file: "},
      {"huge.png", "image of 50000 x 50000 texels exceeds the limit of 2147483647 texels"},
      {"big.tga", "truncated file: "},
      {"huge.tga", "image of 60000 x 60000 texels exceeds the limit of 2147483647 texels"},
      {"big.bmp", "truncated file: "},
      {"five.tif", "the image has 5 channels; textures have 1 to 4"},
      {"missing.png", "cannot open: No such file or directory"},
      {"dir.png", "cannot read: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Texture t;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    try {
      ReadMap(t, (dir / c.file).c_str(), true);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      // rfind from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(what.rfind(c.reason, 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The header checks come before any plane is allocated.
    if (std::string(c.reason).rfind("cannot read the image", 0) != 0) {
      // Capacity is tested, not size, because a vector that was filled and then cleared would
      // still show its old allocation. Files that the decoder itself refuses are left out, as
      // planes may exist by then.
      EXPECT_EQ(t.inR.capacity(), 0u);
      EXPECT_EQ(t.weight.capacity(), 0u);
    }
  }
}

// Damaged files of every format, cut short or with bytes changed anywhere:
// each is read or refused with an exception, and the libraries underneath
// print nothing of their own.
TEST(ImageRead, DamagedFilesOfEveryFormatPrintNothing) {
  TempDir dir;
  const char* files[] = {"a.png", "b.tif", "c.tga", "d.jpg", "e.bmp", "f.hdr"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    // Radiance and JPEG have no alpha, so their patterns get three channels and the others four.
    const bool rgb = std::string(file).find(".hdr") != std::string::npos ||
                     std::string(file).find(".jpg") != std::string::npos;
    WriteFile(dir / file, Pattern(16, 12, rgb ? 3 : 4, std::string(file) == "f.hdr" ? TypeDesc::FLOAT : TypeDesc::UINT8));
    const std::string good = testing::ReadText(dir / file);
    const std::string damaged = dir / (std::string("damaged_") + file);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    int refused = 0;
    // For k from 1 to 23 the position moves through the file in steps of 1/24, and each one gives
    // a file cut there and a file with that byte changed: 46 variants per format.
    for (std::size_t k = 1; k < 24; ++k) {
      const std::size_t at = good.size() * k / 24;
      std::string variants[2] = {good.substr(0, at), good};
      // The mask runs from 0x56 to 0x6c and is never 0, so the byte really changes.
      variants[1][at] ^= static_cast<char>(0x55 + k);
      for (const std::string& bytes : variants) {
        testing::WriteText(damaged, bytes);
        Texture t;
        try {
          // ReadMap is called rather than LoadMap, whose own log lines would spoil the check for
          // silence. Any exception that is not a runtime_error escapes and fails the test.
          ReadMap(t, damaged.c_str(), false);
        } catch (const std::runtime_error&) {
          ++refused;
        }
      }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // A changed byte may merely alter a texel and still load, so no exact count is asked for, only
    // that some variants of each format were refused.
    EXPECT_GT(refused, 0);
  }
}

// The tool itself: a bad image stops the run with one line on standard
// error (nothing from the libraries beside it), status 1, and no output.
TEST(ImageRead, ToolRefusesBadImagesInOneLineAndWritesNothing) {
  TempDir in;
  example::WriteCase(in.path, example::Pair::SameGeometry, 100, 8, false);
  WriteFile(in / "good.png", Pattern(8, 8, 3, TypeDesc::UINT8));
  WriteFile(in / "good.jpg", Pattern(64, 64, 3, TypeDesc::UINT8));
  WriteFile(in / "five.tif", Pattern(2, 2, 5, TypeDesc::UINT8));
  const std::string png = testing::ReadText(in / "good.png");
  const std::string jpg = testing::ReadText(in / "good.jpg");
  // The closing IEND chunk is 12 bytes long, so cutting 20 also takes the last 8 bytes of the
  // chunk before it.
  testing::WriteText(in / "cut.png", png.substr(0, png.size() - 20));
  std::string flipped = png;
  flipped[png.size() / 2] ^= 0x21;
  testing::WriteText(in / "flipped.png", flipped);
  testing::WriteText(in / "cut.jpg", jpg.substr(0, jpg.size() / 2));
  testing::WriteText(in / "text.tga", "not an image\n");
  for (const char* bad : {"cut.png", "flipped.png", "cut.jpg", "text.tga", "five.tif"}) {
    SCOPED_TRACE(bad);
    // A fresh directory per bad file, so that the listing below shows this run's output only.
    TempDir out;
    // The good map comes first on purpose: a.png must not appear either, so a bad later map has to
    // stop the run before the earlier result is left on disk.
    const auto r = testing::RunTool({in / "source.obj", in / "target.obj", "--map", in / "good.png",
                                     out / "a.png", "--map", in / bad, out / "b.png"});
    EXPECT_EQ(r.status, 1);
    // The message must name the bad file, not the good map given before it.
    EXPECT_EQ(r.err.rfind("texshift: error: " + (in / bad) + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(testing::ListDir(out.path).empty());
  }
}

// ---- failed writes

TEST(ImageWrite, FailedWritesLeaveNoFileAndOldFilesIntact) {
  TempDir dir;
  WriteFile(dir / "in.png", Pattern(3, 3, 3, TypeDesc::UINT8));
  Texture t;
  ReadMap(t, (dir / "in.png").c_str(), true);
  testing::WriteText(dir / "old.png", "old contents");
  testing::WriteText(dir / "old.xyz", "old contents");
  Quietly([&] {
    // The exceptions are caught inside the lambda, so Quietly can close its capture. The three
    // failures are a missing directory, an unknown extension and an encoder error.
    EXPECT_THROW(WriteMap(t, (dir / "missing/out.png").c_str()), std::runtime_error);
    EXPECT_THROW(WriteMap(t, (dir / "old.xyz").c_str()), std::runtime_error);
    // A size no writer takes: the encoder fails after the temporary file is made.
    t.outWidth = 0;
    // This case comes last because the map cannot be written any more once its width is 0.
    EXPECT_THROW(WriteMap(t, (dir / "old.png").c_str()), std::runtime_error);
  });
  // The full listing shows that no temporary file was left and that the missing directory was not
  // created.
  EXPECT_EQ(testing::ListDir(dir.path), (std::vector<std::string>{"in.png", "old.png", "old.xyz"}));
  EXPECT_EQ(testing::ReadText(dir / "old.png"), "old contents");
  EXPECT_EQ(testing::ReadText(dir / "old.xyz"), "old contents");
}

TEST(MapExtension, KnownExtensionsInAnyCase) {
  // The last path has a dot in its directory name too; only the one in the file name counts.
  for (const char* path : {"a.exr", "b.EXR", "c.png", "d.PNG", "e.tif", "f.tiff", "g.tga", "h.jpg",
                           "i.jpeg", "j.bmp", "k.hdr", "dir.x/l.Png"}) {
    EXPECT_NO_THROW(CheckMapExtension(path, false)) << path;
    EXPECT_NO_THROW(CheckMapExtension(path, true)) << path;
  }
  // Only the last extension counts, so b.exr.gz is refused. A dot in a directory name gives the
  // file none, and a name that ends in a dot has an empty one.
  for (const char* path : {"a", "b.exr.gz", "c.sxr", "d.webp", "e.dpx", "dir.png/f", ".png/", "g."}) {
    EXPECT_THROW(CheckMapExtension(path, false), std::runtime_error) << path;
  }
  EXPECT_TRUE(IsExrPath("x.eXr"));
  // The bare name has no dot, so it is a file called exr and not an extension.
  EXPECT_FALSE(IsExrPath("exr"));
  // The labels end in a space because the log line puts the path directly after them.
  EXPECT_EQ(std::string(LoadLabel("a.png")), "LoadImage ");
  EXPECT_EQ(std::string(WriteLabel("a.Exr")), "WriteEXR ");
}

}  // namespace
}  // namespace texshift
