#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "example/example.hpp"
#include "texture/texture.hpp"
#include "sampling/match_and_scatter.hpp"
#include "sampling/reference_correspondence.hpp"
#include "sampling/reference_splat.hpp"
#include "sampling/splat.hpp"
#include "thread_count.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

// Matching and splatting a range of target faces at a time must give the
// very textures that matching all faces first and splatting after gives, bit
// for bit: same samples, and each texel's additions in the same order.
TEST(Transfer, RangeByRangeEqualsAllAtOnce) {
  const testing::ThreadCountGuard restore;
  const Mesh source = testing::MeshFromExample(example::MakeTorus(40, 20, example::Layout::Grid, false));
  const Mesh target = testing::MeshFromExample(example::MakeTorus(36, 18, example::Layout::Charts, true));
  ASSERT_EQ(target.nF, 1296);
  BatchSeeds seeds;
  for (int b = 0; b < kBatchCount; ++b) seeds[b] = 77u * b + 5u;
  // Two textures share a size and a pass; the third has its own.
  const int sizes[3][2] = {{64, 64}, {64, 64}, {40, 24}};

  for (int threads : {1, 2}) {
    omp_set_num_threads(threads);
    Texture whole[3];
    for (int k = 0; k < 3; ++k) testing::FillPlanes(whole[k], sizes[k][0], sizes[k][1]);
    Texture* const wholeAll[] = {&whole[0], &whole[1], &whole[2]};
    UVBatches allT, allS;
    BuildCorrespondences(source, target, seeds, allT, allS);
    FillInTexels(wholeAll, 3, allT, allS);

    // 512 leaves a short last range; 4096 is one range for all faces.
    for (std::int32_t range : {512, 1024, 4096}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, ranges of " << range);
      Texture ranged[3];
      for (int k = 0; k < 3; ++k) testing::FillPlanes(ranged[k], sizes[k][0], sizes[k][1]);
      Texture* const rangedAll[] = {&ranged[0], &ranged[1], &ranged[2]};
      UVBatches t, s;
      TransferTimes times;
      ScatterJob job{source, target, seeds, rangedAll, 3, &t, &s, range};
      job.times = &times;
      MatchAndScatter(job);
      FinishTexels(rangedAll, 3);
      EXPECT_GT(times.correspondenceWall, 0.0);

      // The lists end holding the last range's samples.
      const std::size_t last = static_cast<std::size_t>(target.nF - 1) % range + 1;
      for (int b = 0; b < kBatchCount; ++b) {
        ASSERT_EQ(t[b].size(), last);
        ASSERT_EQ(s[b].size(), last);
        const std::size_t back = allT[b].size() - 1;
        ASSERT_EQ(t[b][last - 1].u, allT[b][back].u);
        ASSERT_EQ(s[b][last - 1].v, allS[b][back].v);
      }
      for (int k = 0; k < 3; ++k) {
        for (const auto plane : {&Texture::accR, &Texture::accG, &Texture::accB, &Texture::weight}) {
          ASSERT_EQ(ranged[k].*plane, whole[k].*plane) << "texture " << k;
        }
      }
    }
  }
}

TEST(Transfer, TargetWithoutFacesAddsNothing) {
  const Mesh source = testing::MeshFromExample(example::MakeTorus(4, 3, example::Layout::Grid, false));
  Mesh target;
  Texture tex;
  testing::FillPlanes(tex, 8, 8);
  Texture* const all[] = {&tex};
  UVBatches t, s;
  MatchAndScatter({source, target, BatchSeeds{}, all, 1, &t, &s});
  FinishTexels(all, 1);
  for (float w : tex.weight) ASSERT_EQ(w, 0.0f);
  for (float c : tex.accG) ASSERT_EQ(c, 0.0f);
  for (int b = 0; b < kBatchCount; ++b) EXPECT_TRUE(t[b].empty() && s[b].empty());
}

// Ranges that would cut a block of the splat's faces (and so add a texel's
// sums in another order than the whole lists), and a job without its lists,
// are refused before any work; a range of one block is taken.
TEST(Transfer, RangesOffTheSplatsBlocksAreRefused) {
  const Mesh source = testing::MeshFromExample(example::MakeTorus(4, 3, example::Layout::Grid, false));
  const Mesh target = testing::MeshFromExample(example::MakeTorus(6, 4, example::Layout::Charts, true));
  Texture tex;
  testing::FillPlanes(tex, 8, 8);
  Texture* const all[] = {&tex};
  UVBatches t, s;
  struct Case {
    std::int32_t range;
    bool lists, refused;
  };
  const Case cases[] = {{0, true, true}, {-128, true, true}, {100, true, true}, {8192 + 64, true, true},
                        {128, false, true}, {128, true, false}};
  for (const Case& c : cases) {
    ScatterJob job{source, target, BatchSeeds{}, all, 1, c.lists ? &t : nullptr, &s, c.range};
    if (c.refused) {
      EXPECT_THROW(MatchAndScatter(job), std::invalid_argument) << c.range;
    } else {
      EXPECT_NO_THROW(MatchAndScatter(job)) << c.range;
    }
  }
}

// Progress is reported on the calling thread while a range is matched, not
// only between ranges, so a slow range is seen to move; what the report
// throws ends the transfer. With two threads the other may take every face
// on a busy machine, so the report from inside the range is asked of one
// thread only; that the reports never come from another thread, of both.
TEST(Transfer, ProgressMovesWithinARange) {
  const Mesh source = testing::MeshFromExample(example::MakeTorus(20, 10, example::Layout::Grid, false));
  const Mesh target = testing::MeshFromExample(example::MakeTorus(36, 18, example::Layout::Charts, true));
  BatchSeeds seeds{};
  Texture t;
  testing::FillPlanes(t, 32, 32);
  Texture* const one[] = {&t};
  UVBatches ts, ss;
  const std::thread::id caller = std::this_thread::get_id();
  ScatterJob job{source, target, seeds, one, 1, &ts, &ss, 4096};
  for (const int threads : {1, 2}) {
    std::vector<std::int32_t> seen;
    bool elsewhere = false;
    const testing::ThreadCountGuard count(threads);
    job.progress = [&](std::int32_t done, std::int32_t total) {
      elsewhere = elsewhere || std::this_thread::get_id() != caller;
      EXPECT_EQ(total, target.nF);
      seen.push_back(done);
    };
    MatchAndScatter(job);
    EXPECT_FALSE(elsewhere) << threads;
    ASSERT_FALSE(seen.empty()) << threads;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << threads;
    EXPECT_EQ(seen.back(), target.nF) << threads;
    // One range holds every face: some report came from inside it.
    if (threads == 1) {
      EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](std::int32_t d) { return d > 0 && d < target.nF; }));
    }
  }

  struct Stop {};
  const testing::ThreadCountGuard single(1);
  int calls = 0;
  job.progress = [&](std::int32_t, std::int32_t) {
    if (++calls == 3) throw Stop{};
  };
  EXPECT_THROW(MatchAndScatter(job), Stop);
}

}  // namespace
}  // namespace texshift
