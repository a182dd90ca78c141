#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <omp.h>

#include "texture/padding.hpp"
#include "texture/texture.hpp"
#include "thread_count.hpp"

namespace texshift {
namespace {

// Makes `t` a normalised W × H result with `channels` data planes: texel i
// covered where `covered` says so, with value (i + 1)·(c + 1)/7 in channel c;
// empty texels hold 0 and weight 0.
void Result(Texture& t, int W, int H, int channels, const std::vector<bool>& covered) {
  t.width = t.outWidth = W;
  t.height = t.outHeight = H;
  t.channels = channels;
  const std::size_t n = static_cast<std::size_t>(W) * H;
  t.weight.assign(n, 0.0f);
  for (int c = 0; c < channels; ++c) t.AccPlane(c).assign(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    if (!covered[i]) continue;
    t.weight[i] = 9.0f;
    for (int c = 0; c < channels; ++c) t.AccPlane(c)[i] = static_cast<float>(i + 1) * (c + 1) / 7.0f;
  }
}

// Padding as the rule states it, one whole-image pass per ring: every empty
// texel with a filled 8-neighbour takes the mean of those neighbours' values
// before the ring. Returns the ring that filled each texel (0: covered, -1:
// never).
std::vector<int> ReferencePad(Texture& t, int rings) {
  const int W = t.outWidth, H = t.outHeight;
  std::vector<int> ring(static_cast<std::size_t>(W) * H, -1);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (t.weight[i] > 0.001f) ring[i] = 0;
  }
  for (int r = 1; r <= rings; ++r) {
    std::vector<int> before = ring;
    bool grew = false;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        if (before[x + y * W] >= 0) continue;
        std::vector<int> filled;
        for (int ny = y - 1; ny <= y + 1; ++ny) {
          for (int nx = x - 1; nx <= x + 1; ++nx) {
            if (nx >= 0 && nx < W && ny >= 0 && ny < H && before[nx + ny * W] >= 0) filled.push_back(nx + ny * W);
          }
        }
        if (filled.empty()) continue;
        for (int c = 0; c < t.channels; ++c) {
          double sum = 0.0;
          for (int j : filled) sum += t.AccPlane(c)[j];
          t.AccPlane(c)[x + y * W] = static_cast<float>(sum / filled.size());
        }
        ring[x + y * W] = r;
        grew = true;
      }
    }
    if (!grew) break;
  }
  return ring;
}

// Covered islands of a few shapes, with holes and texels on the edges.
std::vector<bool> Islands(int W, int H) {
  std::vector<bool> covered(static_cast<std::size_t>(W) * H, false);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const bool block = x >= W / 5 && x < W / 2 && y >= H / 4 && y < H / 2 && (x + y) % 5 != 0;
      const bool speck = (x * 7 + y * 13) % 97 == 0;
      covered[static_cast<std::size_t>(x + y * W)] = block || speck;
    }
  }
  return covered;
}

TEST(Padding, MatchesTheRingRuleForAnyThreadCount) {
  const testing::ThreadCountGuard restore;
  struct Case {
    int W, H, channels, rings;
  };
  // Heights below the thread count leave some bands empty; one row, one
  // column and fill reach every edge case of the bands.
  const Case cases[] = {{37, 29, 3, 1}, {37, 29, 1, 4}, {40, 3, 4, 2}, {1, 50, 2, 6},
                        {61, 1, 3, 5},  {23, 31, 3, kPadUntilFull}};
  for (const Case& c : cases) {
    const std::vector<bool> covered = Islands(c.W, c.H);
    Texture expected;
    Result(expected, c.W, c.H, c.channels, covered);
    const std::vector<int> ring = ReferencePad(expected, c.rings);
    for (int threads : {1, 2, 3, 7}) {
      SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " rings " << c.rings << ", " << threads << " threads");
      omp_set_num_threads(threads);
      Texture t;
      Result(t, c.W, c.H, c.channels, covered);
      Texture* all[] = {&t};
      PadTextures(all, 1, c.rings);
      for (int ch = 0; ch < c.channels; ++ch) ASSERT_EQ(t.AccPlane(ch), expected.AccPlane(ch)) << "channel " << ch;
      // Coverage stays what the samples reached.
      ASSERT_EQ(t.weight, expected.weight);
      for (std::size_t i = 0; i < ring.size(); ++i) {
        if (ring[i] < 0) {
          ASSERT_EQ(t.accR[i], 0.0f) << i;
        }
      }
    }
  }
}

TEST(Padding, TexelNAwayIsTheMeanOfItsFilledNeighboursAndNPlusOneStaysBlack) {
  // Column 0 covered, values growing down the rows: ring k is column k.
  const int W = 8, H = 6, N = 3;
  std::vector<bool> covered(W * H, false);
  for (int y = 0; y < H; ++y) covered[y * W] = true;
  Texture t;
  Result(t, W, H, 1, covered);
  Texture* all[] = {&t};
  PadTextures(all, 1, N);
  auto at = [&](int x, int y) { return t.accR[x + y * W]; };
  for (int y = 0; y < H; ++y) {
    for (int x = 1; x <= N; ++x) {
      // The filled neighbours of (x, y) are column x - 1's texels y - 1 .. y + 1.
      double sum = 0;
      int count = 0;
      for (int ny = y - 1; ny <= y + 1; ++ny) {
        if (ny >= 0 && ny < H) sum += at(x - 1, ny), ++count;
      }
      EXPECT_EQ(at(x, y), static_cast<float>(sum / count)) << x << " " << y;
      EXPECT_GT(at(x, y), 0.0f);
    }
    EXPECT_EQ(at(N + 1, y), 0.0f) << y;
    EXPECT_EQ(t.weight[N + y * W], 0.0f);
  }
}

TEST(Padding, FillLeavesNoTexelEmptyAndFullCoverageIsUnchanged) {
  const int W = 300, H = 200;
  std::vector<bool> one(W * H, false);
  one[W * H / 2 + W / 3] = true;
  Texture single;
  Result(single, W, H, 3, one);
  const float value = single.accG[W * H / 2 + W / 3];
  Texture* s[] = {&single};
  PadTextures(s, 1, kPadUntilFull);
  // Every texel descends from the one covered texel: all take its value.
  for (float v : single.accG) ASSERT_EQ(v, value);

  const std::vector<bool> all(W * H, true);
  Texture full, before;
  Result(full, W, H, 4, all);
  Result(before, W, H, 4, all);
  Texture* f[] = {&full};
  PadTextures(f, 1, kPadUntilFull);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(full.AccPlane(c), before.AccPlane(c));

  // Nothing covered: nothing to grow from, so nothing changes.
  Texture none;
  Result(none, W, H, 3, std::vector<bool>(W * H, false));
  Texture* e[] = {&none};
  PadTextures(e, 1, kPadUntilFull);
  for (float v : none.accR) ASSERT_EQ(v, 0.0f);
}

TEST(Padding, TexturesOfOneSizeArePaddedAlikeAndSizesApart) {
  // Two textures of one output size share the growing; a third of another
  // size grows from its own coverage.
  const std::vector<bool> a = Islands(20, 16), b = Islands(9, 30);
  Texture t1, t2, t3, e1, e2, e3;
  Result(t1, 20, 16, 3, a), Result(t2, 20, 16, 1, a), Result(t3, 9, 30, 2, b);
  Result(e1, 20, 16, 3, a), Result(e2, 20, 16, 1, a), Result(e3, 9, 30, 2, b);
  ReferencePad(e1, 2), ReferencePad(e2, 2), ReferencePad(e3, 2);
  Texture* all[] = {&t1, &t2, &t3};
  PadTextures(all, 3, 2);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(t1.AccPlane(c), e1.AccPlane(c));
  EXPECT_EQ(t2.accR, e2.accR);
  for (int c = 0; c < 2; ++c) EXPECT_EQ(t3.AccPlane(c), e3.AccPlane(c));
}

}  // namespace
}  // namespace texshift
