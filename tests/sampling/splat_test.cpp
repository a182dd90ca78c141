#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include <omp.h>

#include "texture/half_convert.hpp"
#include "texture/texture.hpp"
#include "sampling/reference_splat.hpp"
#include "sampling/splat.hpp"
#include "thread_count.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TexelCoordinates, TruncateClampAndMixedPrecision) {
  struct Case {
    double u, v;
    int W, H;
    int column, row;
  };
  const Case cases[] = {
      {0.0, 0.0, 8, 8, 0, 7},      // bottom-left
      {1.0, 1.0, 8, 8, 7, 0},      // top-right
      {0.5, 0.5, 4, 4, 2, 2},
      {0.7, 0.3, 10, 10, 7, 6},    // float column product is exactly 7, double row product just below 7
      {1.7, -0.5, 10, 10, 9, 9},   // beyond the edges: held at the nearest edge
      {-0.05, 1.04, 10, 10, 0, 0},
      {kNaN, kNaN, 10, 10, 0, 0},  // not a number: index 0
      {kInf, -kInf, 10, 10, 0, 0}, // products beyond int range: 0, then limits
      {-kInf, kInf, 10, 10, 0, 0},
      {1e300, -1e300, 10, 10, 0, 0},
      {3e9, 0.5, 10, 10, 0, 5},
      {0.999999, 0.0000001, 3, 5, 2, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TexelColumn(c.u, c.W), c.column) << c.u << " " << c.W;
    EXPECT_EQ(TexelRow(c.v, c.H), c.row) << c.v << " " << c.H;
  }
}

// More textures than the splat's fixed groups hold are refused, not written
// past them.
TEST(Splat, MoreTexturesThanTheLimitAreRefused) {
  std::vector<Texture> textures(kMaxSplatTextures + 1);
  std::vector<Texture*> all;
  for (Texture& t : textures) {
    testing::FillPlanes(t, 2, 2);
    all.push_back(&t);
  }
  UVBatches tgt, src;
  ScatterScratch scratch;
  EXPECT_THROW(ScatterSamples(all.data(), kMaxSplatTextures + 1, tgt, src, scratch), std::invalid_argument);
  EXPECT_THROW(FinishTexels(all.data(), kMaxSplatTextures + 1), std::invalid_argument);
  EXPECT_NO_THROW(FinishTexels(all.data(), kMaxSplatTextures));
}

TEST(Splat, WorkedExampleOnFourByTwo) {
  Texture t;
  testing::FillPlanes(t, 4, 2);
  UVBatches tgt, src;
  tgt[0] = {{0.9, 0.9}};
  src[0] = {{0.1, 0.1}};
  t.fill_in_texels(tgt, src);
  // Texel (3,0) = 3 gets 4 additions, (2,0) = 2 and (3,1) = 7 two, (2,1) = 6 one.
  const float expectedWeight[8] = {0, 0, 2, 4, 0, 0, 1, 2};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(t.weight[i], expectedWeight[i]) << i;
    // Every addition carries input element 4; the means are that colour.
    EXPECT_EQ(t.accR[i], expectedWeight[i] > 0 ? 4.0f : 0.0f) << i;
    EXPECT_EQ(t.accG[i], expectedWeight[i] > 0 ? 40.0f : 0.0f) << i;
    EXPECT_EQ(t.accB[i], expectedWeight[i] > 0 ? -4.0f : 0.0f) << i;
  }
}

TEST(Splat, CornerBlockAndNaNSourceReadTexelZero) {
  Texture t;
  testing::FillPlanes(t, 5, 5);
  t.inR[0] = 0.25f;
  UVBatches tgt, src;
  tgt[3] = {{0.0, 1.0}};   // target texel (0, 0)
  src[3] = {{kNaN, kNaN}}; // reads texel (0, 0)
  t.fill_in_texels(tgt, src);
  EXPECT_EQ(t.weight[0], 4.0f);
  EXPECT_EQ(t.weight[1], 2.0f);
  EXPECT_EQ(t.weight[5], 2.0f);
  EXPECT_EQ(t.weight[6], 1.0f);
  EXPECT_EQ(t.accR[6], 0.25f);
  EXPECT_EQ(t.weight[2], 0.0f);
}

TEST(Splat, OneTexelTextureReturnsItsColour) {
  Texture t;
  testing::FillPlanes(t, 1, 1);
  t.inR[0] = 0.3f;
  t.inG[0] = 0.6f;
  t.inB[0] = 0.9f;
  UVBatches tgt, src;
  for (int b = 0; b < kBatchCount; ++b) {
    tgt[b] = {{0.2, 0.8}, {5.0, -3.0}};
    src[b] = {{0.9, 0.1}, {kNaN, 0.5}};
  }
  t.fill_in_texels(tgt, src);
  EXPECT_EQ(t.weight[0], 9.0f * 2 * kBatchCount);
  // Equal up to the rounding of 2304 float additions.
  EXPECT_NEAR(t.accR[0], 0.3f, 1e-4f);
  EXPECT_NEAR(t.accG[0], 0.6f, 1e-4f);
  EXPECT_NEAR(t.accB[0], 0.9f, 1e-4f);
}

TEST(Splat, NoUpdateIsLostWithManyThreadsAndDenseOverlap) {
  // Many samples crowded around the band boundaries of any thread split.
  Texture t;
  testing::FillPlanes(t, 37, 23);
  for (float& v : t.inR) v = 1.0f;
  UVBatches tgt, src;
  std::size_t samples = 0;
  for (int b = 0; b < kBatchCount; ++b) {
    for (int k = 0; k < 300; ++k) {
      const double u = ((k * 7919 + b * 31) % 1000) / 1000.0;
      const double v = ((k * 104729 + b * 17) % 1000) / 1000.0;
      tgt[b].push_back({u, v});
      src[b].push_back({v, u});
    }
    samples += tgt[b].size();
  }
  t.fill_in_texels(tgt, src);
  double total = 0;
  for (float w : t.weight) total += w;
  EXPECT_EQ(total, 9.0 * samples);
  for (size_t i = 0; i < t.accR.size(); ++i) {
    if (t.weight[i] > 0) {
      ASSERT_EQ(t.accR[i], 1.0f) << i;
    }
  }
}

// The splat as the plain rule states it: nine additions per sample, then the
// division; the source texel is found in the input's size, the target block
// in the output's. The fast path must give the same counts and, up to the
// rounding of the float sums, the same means.
void ReferenceSplat(Texture& t, const UVBatches& tgt, const UVBatches& src) {
  const int W = t.width, H = t.height, Wo = t.outWidth, Ho = t.outHeight;
  for (int b = 0; b < kBatchCount; ++b) {
    for (size_t k = 0; k < tgt[b].size(); ++k) {
      const int tx = TexelColumn(tgt[b][k].u, Wo), ty = TexelRow(tgt[b][k].v, Ho);
      const int s = TexelColumn(src[b][k].u, W) + TexelRow(src[b][k].v, H) * W;
      for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
          const int x = std::min(std::max(tx + dx, 0), Wo - 1);
          const int y = std::min(std::max(ty + dy, 0), Ho - 1);
          const int i = x + y * Wo;
          for (int c = 0; c < t.channels; ++c) t.AccPlane(c)[i] += t.InPlane(c)[s];
          t.weight[i] += 1.0f;
        }
      }
    }
  }
  for (size_t i = 0; i < t.weight.size(); ++i) {
    if (static_cast<double>(t.weight[i]) > 0.001) {
      for (int c = 0; c < t.channels; ++c) t.AccPlane(c)[i] /= t.weight[i];
    }
  }
}

// Gives `t` (filled by FillPlanes) `channels` data planes, the fourth input
// plane holding 100 + i at texel i, and a zero result of outW × outH.
void Reshape(Texture& t, int channels, int outW, int outH) {
  t.channels = channels;
  if (channels == 4) {
    t.inA.resize(t.inR.size());
    for (size_t i = 0; i < t.inA.size(); ++i) t.inA[i] = 100.0f + static_cast<float>(i);
  }
  for (int c = channels; c < 3; ++c) t.InPlane(c).clear(), t.AccPlane(c).clear();
  SizeResult(t, outW, outH);
}

TEST(Splat, MatchesThePlainRuleForAnyThreadCountAndTextureSizes) {
  const testing::ThreadCountGuard restore;
  // Samples spread over the whole layout, some beyond it and some not finite.
  UVBatches tgt, src;
  for (int b = 0; b < kBatchCount; ++b) {
    for (int k = 0; k < 200; ++k) {
      const double u = ((k * 7919 + b * 131) % 1200) / 1000.0 - 0.1;
      const double v = ((k * 104729 + b * 71) % 1200) / 1000.0 - 0.1;
      tgt[b].push_back({u, v});
      src[b].push_back({1.0 - v, u * 0.5});
    }
  }
  tgt[5][3] = {kNaN, 0.5};
  src[9][4] = {kInf, -kInf};
  struct Size {
    int W, H;
  };
  // Two textures of one size share a pass; the third has its own; one-texel
  // and one-row textures exercise the edges of the spreading.
  const Size layouts[][3] = {{{33, 17}, {33, 17}, {8, 40}}, {{1, 1}, {5, 1}, {1, 6}}};
  for (const auto& sizes : layouts) {
    for (int threads : {1, 2, 3, 7}) {
      omp_set_num_threads(threads);
      Texture fast[3], plain[3];
      for (int k = 0; k < 3; ++k) {
        testing::FillPlanes(fast[k], sizes[k].W, sizes[k].H);
        testing::FillPlanes(plain[k], sizes[k].W, sizes[k].H);
        ReferenceSplat(plain[k], tgt, src);
      }
      Texture* const all[] = {&fast[0], &fast[1], &fast[2]};
      FillInTexels(all, 3, tgt, src);
      for (int k = 0; k < 3; ++k) {
        for (size_t i = 0; i < plain[k].weight.size(); ++i) {
          ASSERT_EQ(fast[k].weight[i], plain[k].weight[i]) << threads << " threads, texture " << k << " texel " << i;
          const float tol = 1e-5f * (1.0f + std::fabs(plain[k].accG[i]));
          ASSERT_NEAR(fast[k].accR[i], plain[k].accR[i], tol) << threads << " " << k << " " << i;
          ASSERT_NEAR(fast[k].accG[i], plain[k].accG[i], tol) << threads << " " << k << " " << i;
          ASSERT_NEAR(fast[k].accB[i], plain[k].accB[i], tol) << threads << " " << k << " " << i;
        }
      }
    }
  }
}

TEST(Splat, ChannelsAndOutputSizesFollowThePlainRule) {
  const testing::ThreadCountGuard restore;
  UVBatches tgt, src;
  for (int b = 0; b < kBatchCount; ++b) {
    for (int k = 0; k < 150; ++k) {
      const double u = ((k * 7919 + b * 131) % 1100) / 1000.0 - 0.05;
      const double v = ((k * 104729 + b * 71) % 1100) / 1000.0 - 0.05;
      tgt[b].push_back({u, v});
      src[b].push_back({v, 1.0 - u});
    }
  }
  struct Shape {
    int W, H, channels, outW, outH;
  };
  // The first two share input and output sizes (one pass); the third shares
  // only the input size, the fourth only the output size. Grey, grey + alpha
  // and RGBA planes, output larger and smaller than the input, and far more
  // planes than one unrolled pass takes.
  const Shape shapes[] = {{20, 12, 1, 31, 9}, {20, 12, 4, 31, 9}, {20, 12, 2, 7, 40},
                          {6, 50, 3, 31, 9},  {1, 1, 4, 3, 2},   {9, 9, 3, 1, 1}};
  constexpr int kCount = sizeof(shapes) / sizeof(shapes[0]);
  for (int copies : {1, 4}) {
    for (int threads : {1, 3}) {
      omp_set_num_threads(threads);
      const int n = kCount * copies;
      std::vector<Texture> fast(n), plain(n);
      std::vector<Texture*> all;
      for (int k = 0; k < n; ++k) {
        const Shape& sh = shapes[k % kCount];
        for (Texture* t : {&fast[k], &plain[k]}) {
          testing::FillPlanes(*t, sh.W, sh.H);
          Reshape(*t, sh.channels, sh.outW, sh.outH);
        }
        ReferenceSplat(plain[k], tgt, src);
        all.push_back(&fast[k]);
      }
      FillInTexels(all.data(), n, tgt, src);
      for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(::testing::Message() << threads << " threads, texture " << k << " of " << n);
        ASSERT_EQ(fast[k].weight, plain[k].weight);
        for (int c = 0; c < fast[k].channels; ++c) {
          const auto& got = fast[k].AccPlane(c);
          const auto& want = plain[k].AccPlane(c);
          ASSERT_EQ(got.size(), want.size());
          for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_NEAR(got[i], want[i], 1e-5f * (1.0f + std::fabs(want[i]))) << "channel " << c << " texel " << i;
          }
        }
        for (int c = fast[k].channels; c < 4; ++c) EXPECT_TRUE(fast[k].AccPlane(c).empty()) << c;
      }
    }
  }
}

// Inputs held as halves add the same bits as the same values held as
// floats, whichever way the halves are widened: every half bit pattern
// (subnormals, infinities, quiet and signalling NaNs with their payloads)
// is read once per plane, each plane in another order, into a group of one
// texture (3 planes) and of three (9). Each target texel takes one sample,
// so no sum adds two NaNs (whose order would pick the payload).
TEST(Splat, HalfInputsAddTheBitsOfTheirFloats) {
  const testing::ThreadCountGuard restore;
  constexpr int kSide = 256;  // kSide² = every half bit pattern
  constexpr int kTexels = kSide * kSide;
  const auto centre = [](int i) { return (i + 0.5) / kSide; };
  UVBatches tgt, src;
  for (int i = 0; i < kTexels; ++i) {
    const int s = static_cast<int>((static_cast<unsigned>(i) * 40503u) % kTexels);  // a permutation
    tgt[0].push_back({centre(i % kSide), 1.0 - centre(i / kSide)});
    src[0].push_back({centre(s % kSide), 1.0 - centre(s / kSide)});
  }
  const auto sameBits = [](const Texture::Plane& a, const Texture::Plane& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  };
  for (int count : {1, 3}) {
    for (int threads : {1, 2}) {
      omp_set_num_threads(threads);
      std::vector<Texture> halves(count), floats(count);
      std::vector<Texture*> halfSet, floatSet;
      for (int k = 0; k < count; ++k) {
        for (Texture* t : {&halves[k], &floats[k]}) {
          t->width = t->height = t->outWidth = t->outHeight = kSide;
          t->channels = 3;
        }
        halves[k].inHalf.resize(3);
        for (int c = 0; c < 3; ++c) {
          Texture::HalfPlane& in = halves[k].inHalf[static_cast<std::size_t>(c)];
          Texture::Plane& wide = floats[k].InPlane(c);
          in.resize(kTexels);
          wide.resize(kTexels);
          floats[k].AccPlane(c).assign(kTexels, 0.0f);
          for (int i = 0; i < kTexels; ++i) {
            const std::uint16_t bits = static_cast<std::uint16_t>(i * (2 * (3 * k + c) + 1) + 7 * k + c);
            in[static_cast<std::size_t>(i)].setBits(bits);
            wide[static_cast<std::size_t>(i)] = HalfToFloat(in[static_cast<std::size_t>(i)]);
          }
        }
        floats[k].weight.assign(kTexels, 0.0f);
        halfSet.push_back(&halves[k]);
        floatSet.push_back(&floats[k]);
      }
      ScatterScratch scratch;
      ScatterSamples(halfSet.data(), count, tgt, src, scratch);
      FinishTexels(halfSet.data(), count);
      FillInTexels(floatSet.data(), count, tgt, src);
      for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(::testing::Message() << count << " textures, " << threads << " threads, texture " << k);
        EXPECT_TRUE(sameBits(halves[k].weight, floats[k].weight));
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(sameBits(halves[k].AccPlane(c), floats[k].AccPlane(c))) << c;
      }
    }
  }
}

}  // namespace
}  // namespace texshift
