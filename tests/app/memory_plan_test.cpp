// Memory admission: what a run will take, and how textures are cut into
// groups that fit.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/memory_plan.hpp"
#include "app/threads.hpp"
#include "common/available_memory.hpp"
#include "example/example.hpp"
#include "test_support.hpp"
#include "texture/exr_header.hpp"
#include "texture/texture.hpp"
#include "texture/texture_memory.hpp"

namespace texshift {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(MemoryPlan, TextureEstimateCoversALoadedTexture) {
  testing::TempDir dir;
  for (const int size : {64, 700}) {  // planes below and above the huge-page size
    example::Painting p;
    p.width = size;
    p.height = size / 2;
    const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
    p.r.assign(n, 0.5f);
    p.g.assign(n, 0.25f);
    p.b.assign(n, 1.0f);
    p.covered.assign(n, 1);
    const std::string path = dir / ("t" + std::to_string(size) + ".exr");
    example::WriteExr(p, path);
    Texture t;
    t.ReadEXR(path.c_str(), false);
    std::uint64_t held = sizeof(Imf::Rgba) * static_cast<std::uint64_t>(t.pixels.height()) *
                         static_cast<std::uint64_t>(t.pixels.width());
    for (const Texture::Plane* plane : {&t.inR, &t.inG, &t.inB, &t.accR, &t.accG, &t.accB, &t.weight}) {
      held += plane->capacity() * sizeof(float);
    }
    const std::uint64_t estimate = TextureBytes(t.width, t.height, t.channels, t.outWidth, t.outHeight);
    EXPECT_GE(estimate, held) << size;
    EXPECT_LE(estimate, held + 8 * (256 * 1024 + 4096)) << size;
    // Read lean, with the result planes its transfer makes.
    Texture lean;
    lean.lean = true;
    lean.ReadEXR(path.c_str(), false);
    SizeResult(lean, lean.width, lean.height);
    std::uint64_t leanHeld = 0;
    for (const Texture::HalfPlane& plane : lean.inHalf) leanHeld += plane.capacity() * sizeof(half);
    for (const Texture::Plane* plane : {&lean.inR, &lean.accR, &lean.accG, &lean.accB, &lean.weight}) {
      leanHeld += plane->capacity() * sizeof(float);
    }
    const std::uint64_t leanEstimate = LeanTextureBytes(lean.width, lean.height, 3, 3, lean.outWidth, lean.outHeight);
    EXPECT_GE(leanEstimate, leanHeld) << size;
    EXPECT_LE(leanEstimate, leanHeld + 7 * (256 * 1024 + 4096)) << size;
    const ExrLayout layout = InspectExr(path.c_str());
    EXPECT_EQ(layout.width, size);
    EXPECT_GT(layout.chunkBytes, 0u);
    EXPECT_GT(layout.chunks, 0);
  }
  // 36 bytes a texel for a three-channel 16384² texture: 9 GiB.
  EXPECT_NEAR(static_cast<double>(TextureBytes(16384, 16384, 3, 16384, 16384)) / (16384.0 * 16384.0),
              36.0, 0.01);
  // 22 read lean (its colour as halves): 5.5 GiB.
  EXPECT_NEAR(static_cast<double>(LeanTextureBytes(16384, 16384, 3, 3, 16384, 16384)) / (16384.0 * 16384.0),
              22.0, 0.01);
}

TEST(MemoryPlan, TexturesAreCutIntoGroupsThatFit) {
  const RunShape run{1000, 2000, 3000, 2};
  TextureNeed big;
  big.held = 9 * kGiB;
  big.decode = 64 * kMiB;
  big.encode = 32 * kMiB;
  big.result = {16384, 16384, 3};
  TextureNeed small = big;
  small.held = 1 * kGiB;
  const std::vector<TextureNeed> three = {big, big, big};
  const std::uint64_t one = GroupPeak(three, 0, 1, run), two = GroupPeak(three, 0, 2, run),
                      all = GroupPeak(three, 0, 3, run);
  // The records add up; the rest is the largest of decoding, transfer and
  // encoding, here the decoders side by side.
  EXPECT_EQ(one, 9 * kGiB + 64 * kMiB);
  EXPECT_EQ(all, 27 * kGiB + 3 * 64 * kMiB);
  struct Case {
    const char* name;
    std::vector<TextureNeed> needs;
    std::uint64_t room;
    std::vector<std::size_t> groupEnds;
    std::size_t refused;
  };
  const Case cases[] = {
      {"everything fits", three, all, {3}, 0},
      {"two and one", three, two, {2, 3}, 0},
      {"one at a time", three, two - 1, {1, 2, 3}, 0},
      {"not even one", three, one - 1, {}, 0},
      {"a small one after a big one", {big, small, small}, one + 2 * kGiB, {2, 3}, 0},
      {"the big one in the middle does not fit", {small, big, small}, 5 * kGiB, {}, 1},
  };
  for (const Case& c : cases) {
    const MemoryPlan plan = PlanMemory(c.needs, run, c.room);
    EXPECT_EQ(plan.groupEnds, c.groupEnds) << c.name;
    if (c.groupEnds.empty()) {
      EXPECT_EQ(plan.refused, c.refused) << c.name;
      EXPECT_EQ(plan.need, GroupPeak(c.needs, c.refused, c.refused + 1, run)) << c.name;
    }
  }
  // Tangent-space normal maps' frames are held once for the whole run: in
  // every group, counted once however many maps it has.
  RunShape normals = run;
  normals.frameBytes = FrameBytes(2000, 3000);
  EXPECT_EQ(FrameBytes(2000, 3000), 5000u * 3u * 7u * 8u);
  EXPECT_EQ(GroupPeak(three, 0, 1, normals), one + normals.frameBytes);
  EXPECT_EQ(GroupPeak(three, 0, 3, normals), all + normals.frameBytes);
  EXPECT_EQ(PlanMemory(three, normals, all).groupEnds, (std::vector<std::size_t>{2, 3}));
  // A measuring run holds each output's distance plane (4 bytes a texel)
  // beside its record, and its carry adds the sampling method's sums and
  // counts (12) or the per-texel method's distances (4); here the decoders
  // still outweigh the carry.
  const std::uint64_t texels = 16384u * 16384u;
  for (const bool perTexel : {false, true}) {
    RunShape measured = run;
    measured.perTexel = perTexel;
    RunShape plain = measured;
    measured.measuring = true;
    const std::uint64_t carry = FigureTransferBytes(big.result, perTexel);
    EXPECT_EQ(carry, (perTexel ? 4 : 12) * texels) << perTexel;
    EXPECT_EQ(FigureHeldBytes(big.result), 4 * texels);
    TextureNeed quiet = small;
    quiet.decode = quiet.encode = 0;
    const std::vector<TextureNeed> noCodec = {quiet};
    // With no codec buffers the carry is the peak beyond the records.
    EXPECT_EQ(GroupPeak(noCodec, 0, 1, measured) - GroupPeak(noCodec, 0, 1, plain), 4 * texels + carry) << perTexel;
    // Measured runs fit fewer maps in the room of plain ones.
    const std::uint64_t room = GroupPeak(three, 0, 3, plain);
    EXPECT_EQ(PlanMemory(three, plain, room).groupEnds, (std::vector<std::size_t>{3})) << perTexel;
    EXPECT_EQ(PlanMemory(three, measured, room).groupEnds, (std::vector<std::size_t>{2, 3})) << perTexel;
  }
}

// Under an address-space limit a run starts no more threads than a quarter
// of the address space left holds in stacks (the OpenMP team's and the tree
// build's workers, the EXR pool, the read-ahead threads), and bounds the
// allocator's arenas by what the stacks leave of that quarter; with no
// limit it starts what it was asked for. 64 asked for are checked on any
// machine here.
TEST(MemoryPlan, ThreadsFitTheAddressSpaceLeft) {
  ThreadCosts costs;
  costs.teamStack = 8 * kMiB;
  costs.threadStack = 8 * kMiB;
  costs.treeStack = 4 * kMiB;
  costs.arena = 64 * kMiB;
  ThreadCosts bigTeam = costs;
  bigTeam.teamStack = 256 * kMiB;  // OMP_STACKSIZE=256M
  ThreadCosts hugeStacks = costs;  // ulimit -s 1000000
  hugeStacks.teamStack = hugeStacks.threadStack = 1000000 * std::uint64_t{1024};
  // With the first costs the stacks of T threads, their EXR pool and two
  // read-ahead threads take (T − 1) × 12 MiB + (T + 2) × 8 MiB = 20 T + 4 MiB.
  struct Case {
    const char* name;
    int asked;
    std::uint64_t room;
    ThreadCosts costs;
    int threads, arenas;
    bool helpers;  // with the EXR pool and the read-ahead threads
  };
  const Case cases[] = {
      {"no limit: as asked, the arenas left alone", 64, UINT64_MAX, costs, 64, 0, true},
      {"64 under a 768 MiB cap", 64, 768 * kMiB, costs, 9, 1, true},
      {"the machine's 15 under the cap's 585 MiB left", 15, 585 * kMiB, costs, 7, 1, true},
      {"asking more changes nothing", 4096, 585 * kMiB, costs, 7, 1, true},
      {"two fit, with two arenas of their own", 2, 768 * kMiB, costs, 2, 3, true},
      {"one thread with nothing left", 8, 0, costs, 1, 1, false},
      {"64 in 64 GiB: an arena for every thread", 64, 64 * kGiB, costs, 64, 193, true},
      {"64 with large team stacks in 8 GiB", 64, 8 * kGiB, bigTeam, 8, 3, true},
      {"1 GB stacks in 2.7 GiB: one thread alone", 4, 2765 * kMiB, hugeStacks, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ThreadPlan plan = PlanThreads(c.asked, c.room, c.costs, 2);
    EXPECT_EQ(plan.threads, c.threads);
    EXPECT_EQ(plan.arenas, c.arenas);
    EXPECT_EQ(plan.codecThreads, c.helpers ? c.threads : 0);
    EXPECT_EQ(plan.ahead, c.helpers ? 2 : 0);
    const auto stacksOf = [&](std::uint64_t T, bool helpers) {
      return (T - 1) * (c.costs.teamStack + c.costs.treeStack) + (helpers ? T + 2 : 0) * c.costs.threadStack;
    };
    const auto T = static_cast<std::uint64_t>(plan.threads);
    const std::uint64_t arenas = c.arenas > 0 ? static_cast<std::uint64_t>(c.arenas - 1) : 3 * T;
    EXPECT_EQ(plan.reserved, stacksOf(T, c.helpers) + arenas * c.costs.arena);
    // The threads started after the team: all but the team's workers.
    EXPECT_EQ(plan.later, plan.reserved - (T - 1) * c.costs.teamStack);
    if (c.room == UINT64_MAX) continue;
    EXPECT_LE(plan.reserved, c.room / kThreadShare);
    // Cut to the most that fit: one more would not have.
    if (plan.threads < c.asked) {
      EXPECT_GT(stacksOf(T + 1, true), c.room / kThreadShare);
    }
  }
}

TEST(MemoryPlan, StackSizesReadAsTheOpenMpRuntimeReadsThem) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"512", 512 * 1024},
      {"16M", 16 * kMiB},
      {" 2 g ", 2 * kGiB},
      {"100B", 100},
      {"64k", 64 * 1024},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"12X", std::nullopt},
      {"1 M M", std::nullopt},
      {"-4M", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"17179869184G", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseStackSize(c.text), c.bytes) << '"' << c.text << '"';
  EXPECT_EQ(ParseStackSize(nullptr), std::nullopt);
  // This process's costs: every stack at least a page, an arena 64 MiB.
  const ThreadCosts here = ReadThreadCosts();
  EXPECT_GT(here.threadStack, 4096u);
  EXPECT_GT(here.teamStack, 4096u);
  EXPECT_GT(here.treeStack, 4 * kMiB);
  EXPECT_EQ(here.arena, 64 * kMiB);
}

}  // namespace
}  // namespace texshift
