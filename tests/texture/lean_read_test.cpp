// Textures read lean (Texture::lean): EXR colour held as halves and no
// result planes until the transfer makes them. Every value and every carried
// result must be bit for bit those of a texture read with float planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "example/example.hpp"
#include "sampling/splat.hpp"
#include "test_support.hpp"
#include "texel/texel_transfer.hpp"
#include "texture/half_convert.hpp"
#include "texture/map_file.hpp"
#include "texture/texture.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SamePlanes(const Texture::Plane& a, const Texture::Plane& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Input channel c of `t` at texel i, whichever way it is held.
float InputAt(Texture& t, int c, std::size_t i) {
  const Texture::InputPlane in = t.InputPlanes(c);
  return in.floats != nullptr ? in.floats[i] : HalfToFloat(in.halves[i]);
}

void ReadBothWays(const std::string& path, bool byChannels, Texture& full, Texture& lean) {
  full.format.exrChannels = lean.format.exrChannels = byChannels;
  lean.lean = true;
  ReadMap(full, path.c_str(), false);
  ReadMap(lean, path.c_str(), false);
}

TEST(HalfToFloat, WidensEveryHalfAsTheHalfLibrary) {
  for (std::uint32_t bits = 0; bits <= 0xffffu; ++bits) {
    half h;
    h.setBits(static_cast<unsigned short>(bits));
    ASSERT_TRUE(SameBits(HalfToFloat(h), static_cast<float>(h))) << bits;
  }
}

// Half and float files, read as RGB or by their channels: a lean read holds
// the values a float read holds (halves where the file's values are halves,
// floats for float channels read by name) and no result planes.
TEST(LeanRead, HoldsTheValuesOfAFloatRead) {
  testing::TempDir dir;
  example::Painting p;
  p.width = 37;
  p.height = 23;
  const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-3.0f, 70000.0f);  // beyond the largest half too
  for (std::vector<float>* plane : {&p.r, &p.g, &p.b}) {
    for (std::size_t i = 0; i < n; ++i) plane->push_back(value(random));
  }
  p.r[0] = 1e-6f;  // a subnormal half
  p.covered.assign(n, 1);
  struct Case {
    const char* name;
    bool floatFile, byChannels;
    example::MapChannels channels;
    int halves;  // channels held as halves
  };
  const Case cases[] = {
      {"half RGB", false, false, example::MapChannels::Rgb, 3},
      {"float RGB", true, false, example::MapChannels::Rgb, 3},
      {"half RGB by channels", false, true, example::MapChannels::Rgb, 3},
      {"float Y by channels", false, true, example::MapChannels::FloatY, 0},
      {"half and float layers", false, true, example::MapChannels::Layers, 3},
  };
  for (const Case& c : cases) {
    const std::string path = dir / (std::string(c.name) + ".exr");
    if (c.byChannels) {
      example::WriteChannelsExr(p, path, c.channels);
    } else {
      example::WriteExr(p, path, c.floatFile);
    }
    Texture full, lean;
    ReadBothWays(path, c.byChannels, full, lean);
    ASSERT_EQ(lean.channels, full.channels) << c.name;
    int halves = 0;
    for (int ch = 0; ch < lean.channels; ++ch) {
      halves += lean.InputPlanes(ch).halves != nullptr ? 1 : 0;
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(SameBits(InputAt(lean, ch, i), full.InPlane(ch)[i])) << c.name << " " << ch << " " << i;
      }
    }
    EXPECT_EQ(halves, c.halves) << c.name;
    EXPECT_TRUE(lean.weight.empty() && lean.accR.empty()) << c.name;
    EXPECT_EQ(lean.pixels.width(), 0) << c.name;
  }
}

// The splat and the per-texel lookup give a lean texture exactly the result
// of its float-read twin: all of a group held as halves, a group mixing
// halves with floats (an 8-bit PNG beside them), and a result planned at
// another size than the input.
TEST(LeanRead, CarriesAsFloatPlanes) {
  testing::TempDir dir;
  example::WriteCase(dir.path, example::Pair::Retriangulated, 1500, 48, false);
  testing::LoadedCase c;
  testing::LoadCase(dir.path, c);
  // A PNG of the first map, read with float planes whichever way.
  const std::string png = dir / "D.png";
  {
    Texture& t = c.textures[0];
    for (int ch = 0; ch < 3; ++ch) t.AccPlane(ch) = t.InPlane(ch);
    std::fill(t.weight.begin(), t.weight.end(), 1.0f);
    PendingFile out;
    WriteReplacement(png, out, [&](const PendingFile& p) { EncodeMap(t, p, false); });
    CommitReplacement(out);
  }
  const std::string files[] = {dir / "D.exr", dir / "S.exr", png};
  for (const bool perTexel : {false, true}) {
    for (const std::int32_t size : {48, 40}) {
      Texture full[3], lean[3];
      for (int k = 0; k < 3; ++k) {
        ReadBothWays(files[k], false, full[k], lean[k]);
        if (size != 48) {
          SizeResult(full[k], size, size + 3);
          lean[k].outWidth = size;
          lean[k].outHeight = size + 3;
        }
      }
      Texture* const fulls[] = {&full[0], &full[1], &full[2]};
      Texture* const leans[] = {&lean[0], &lean[1], &lean[2]};
      for (Texture* const* maps : {fulls, leans}) {
        if (perTexel) {
          TexelJob job{c.source, c.target, maps, 3};
          TransferByTexels(job);
          continue;
        }
        // Two groups: the EXR maps alone, then all three together.
        std::mt19937 random(11);
        std::uniform_real_distribution<double> uv(-0.05, 1.05);
        UVBatches target, source;
        for (int b = 0; b < kBatchCount; ++b) {
          for (int j = 0; j < 300; ++j) {
            target[b].push_back(UVSample{uv(random), uv(random)});
            source[b].push_back(UVSample{uv(random), uv(random)});
          }
        }
        ScatterScratch scratch;
        ScatterSamples(maps, 2, target, source, scratch);
        ScatterSamples(maps, 3, target, source, scratch);
        FinishTexels(maps, 3);
      }
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(SamePlanes(lean[k].weight, full[k].weight)) << perTexel << " " << size << " " << k;
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_TRUE(SamePlanes(lean[k].AccPlane(ch), full[k].AccPlane(ch))) << perTexel << " " << size << " " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace texshift
