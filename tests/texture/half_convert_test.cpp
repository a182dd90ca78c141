// The wide half conversions and the plain-channel reading path must give,
// bit for bit, what the EXR library's scalar conversions and its RGBA reader
// give: on every half value, the float values around each half and its
// rounding midpoints, the edge of the half range, and NaNs of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfConvert.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <half.h>

#include "test_support.hpp"
#include "texture/half_convert.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

using testing::TempDir;

float FromBits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::uint32_t Bits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Every half value as a float, its neighbours and the floats around the
// rounding midpoints above it; the range edge; NaNs quiet and signalling.
std::vector<float> EdgeValues() {
  std::vector<float> values;
  for (std::uint32_t h = 0; h < 65536; ++h) {
    half x;
    x.setBits(static_cast<unsigned short>(h));
    const std::uint32_t b = Bits(static_cast<float>(x));
    for (const std::uint32_t d : {0u, 1u, 0xfffu, 0x1000u, 0x1001u}) values.push_back(FromBits(b + d));
    values.push_back(FromBits(b - 1));
  }
  for (const float f : {65504.0f, 65519.0f, 65519.99f, 65520.0f, 70000.0f, 1.0e-9f, 5.9e-8f, 1.0e-40f}) {
    values.push_back(f);
    values.push_back(-f);
  }
  for (const std::uint32_t nan : {0x7f800001u, 0x7f801fffu, 0x7f802000u, 0x7fc00000u, 0x7fffffffu, 0x7fa00001u}) {
    values.push_back(FromBits(nan));
    values.push_back(FromBits(nan | 0x80000000u));
  }
  while (values.size() % 8 != 3) values.push_back(0.25f);  // a scalar tail too
  return values;
}

TEST(HalfConvert, WideConversionsEqualTheScalarOnes) {
  const std::vector<float> values = EdgeValues();
  std::vector<float> rounded = values;
  RoundThroughHalf(rounded.data(), rounded.size());
  // Weights on both sides of the coverage threshold.
  std::vector<float> weight(values.size());
  for (std::size_t i = 0; i < weight.size(); ++i) {
    weight[i] = std::nextafter(0.001f, i % 3 == 0 ? 0.0f : 1.0f);
    if (i % 7 == 0) weight[i] = values[i];
  }
  std::vector<half> narrowed(values.size());
  FloatsToHalves(values.data(), narrowed.data(), values.size());
  std::vector<Imf::Rgba> packed(values.size());
  std::vector<float> negated(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) negated[i] = -values[i];
  PackRgba(values.data(), negated.data(), values.data(), weight.data(), packed.data(), values.size());
  int failures = 0;
  for (std::size_t i = 0; i < values.size() && failures < 10; ++i) {
    const float expected = static_cast<float>(Imf::floatToHalf(values[i]));
    const bool covered = static_cast<double>(weight[i]) > 0.001;
    const bool ok = Bits(rounded[i]) == Bits(expected) &&
                    narrowed[i].bits() == Imf::floatToHalf(values[i]).bits() &&
                    packed[i].r.bits() == half(values[i]).bits() &&
                    packed[i].g.bits() == half(negated[i]).bits() &&
                    packed[i].b.bits() == half(values[i]).bits() &&
                    packed[i].a.bits() == half(covered ? 1.0f : 0.0f).bits();
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "value bits " << std::hex << Bits(values[i]) << " weight bits " << Bits(weight[i]);
    }
  }
}

// Writes `values` as channels R, G (negated) and B of one pixel type.
// The data window starts at (x0, y0).
void WritePlainRgb(const std::string& path, const std::vector<float>& values, Imf::PixelType type,
                   Imf::Compression compression, int width, int x0 = 0, int y0 = 0) {
  const int height = static_cast<int>(values.size()) / width;
  Imf::Header header(width, height);
  header.dataWindow() = Imath::Box2i(Imath::V2i(x0, y0), Imath::V2i(x0 + width - 1, y0 + height - 1));
  header.compression() = compression;
  // Pixel (x, y) is read from base + (x + y × width) × stride.
  const std::uintptr_t shift = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(x0) + std::intptr_t{y0} * width);
  const auto base = [shift](const void* first, std::size_t stride) {
    return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(first) - shift * stride);
  };
  std::vector<float> negated(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) negated[i] = -values[i];
  std::vector<half> halves[2];
  Imf::FrameBuffer frame;
  const char* names[3] = {"R", "G", "B"};
  const std::vector<float>* sources[3] = {&values, &negated, &values};
  for (int c = 0; c < 3; ++c) {
    header.channels().insert(names[c], Imf::Channel(type));
    if (type == Imf::FLOAT) {
      frame.insert(names[c], Imf::Slice(Imf::FLOAT, base(sources[c]->data(), sizeof(float)), sizeof(float),
                                        sizeof(float) * width));
    } else {
      std::vector<half>& h = halves[c == 1 ? 1 : 0];
      if (h.empty()) {
        for (const float v : *sources[c]) h.push_back(half(v));
      }
      frame.insert(names[c], Imf::Slice(Imf::HALF, base(h.data(), sizeof(half)), sizeof(half), sizeof(half) * width));
    }
  }
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(frame);
  file.writePixels(height);
}

// Channel c of texture `t` at texel i as a float, as held (lean or not).
float InputAt(Texture& t, int c, std::size_t i) {
  const Texture::InputPlane in = t.InputPlanes(c);
  return in.floats != nullptr ? in.floats[i] : HalfToFloat(in.halves[i]);
}

TEST(HalfConvert, PlainChannelsLoadAsTheRgbaReaderReadsThem) {
  std::vector<float> values = EdgeValues();
  const int width = 509;  // rows not a multiple of the conversion width; several bands of rows
  values.resize(values.size() / width * width);
  struct Case {
    Imf::PixelType type;
    Imf::Compression compression;
    int x0, y0;
  };
  for (const bool lean : {false, true}) {
    for (const Case c : {Case{Imf::FLOAT, Imf::NO_COMPRESSION, 0, 0}, Case{Imf::FLOAT, Imf::PIZ_COMPRESSION, -3, 7},
                         Case{Imf::FLOAT, Imf::ZIP_COMPRESSION, 2, -300}, Case{Imf::HALF, Imf::PIZ_COMPRESSION, 0, 0}}) {
      SCOPED_TRACE(std::string(c.type == Imf::FLOAT ? "float" : "half") + (lean ? ", lean" : "") + ", window at " +
                   std::to_string(c.x0) + ", " + std::to_string(c.y0));
      TempDir dir;
      const std::string path = dir / "in.exr";
      WritePlainRgb(path, values, c.type, c.compression, width, c.x0, c.y0);
      Texture t;
      t.lean = lean;
      ::testing::internal::CaptureStdout();
      t.LoadEXR(path.c_str());
      ::testing::internal::GetCapturedStdout();

      Imf::RgbaInputFile reference(path.c_str());
      std::vector<Imf::Rgba> px(values.size());
      const int height = static_cast<int>(values.size()) / width;
      const std::uintptr_t shift = static_cast<std::uintptr_t>(c.x0 + std::intptr_t{c.y0} * width);
      reference.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(reinterpret_cast<std::uintptr_t>(px.data()) -
                                                            shift * sizeof(Imf::Rgba)),
                               1, static_cast<std::size_t>(width));
      reference.readPixels(c.y0, c.y0 + height - 1);
      ASSERT_EQ(t.width, width);
      ASSERT_EQ(t.height, height);
      int failures = 0;
      for (std::size_t i = 0; i < values.size() && failures < 10; ++i) {
        if (Bits(InputAt(t, 0, i)) != Bits(static_cast<float>(px[i].r)) ||
            Bits(InputAt(t, 1, i)) != Bits(static_cast<float>(px[i].g)) ||
            Bits(InputAt(t, 2, i)) != Bits(static_cast<float>(px[i].b))) {
          ++failures;
          ADD_FAILURE() << "texel " << i << " value bits " << std::hex << Bits(values[i]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace texshift
