// Memory admission: what the system reports as available, what a run will
// take, and how textures are cut into groups that fit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/memory_plan.hpp"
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

TEST(AvailableMemory, ParsesTheSystemFiles) {
  const std::string meminfo =
      "MemTotal:       24576000 kB\nMemFree:         1000000 kB\nMemAvailable:   23000000 kB\n";
  // The unit kB in these files means 1024 bytes, so the result is multiplied accordingly.
  EXPECT_EQ(ParseKibField(meminfo, "MemAvailable"), std::uint64_t{23000000} * 1024);
  EXPECT_EQ(ParseKibField(meminfo, "MemTotal"), std::uint64_t{24576000} * 1024);
  EXPECT_EQ(ParseKibField(meminfo, "Mem"), std::nullopt);         // a prefix of a key is not the key
  EXPECT_EQ(ParseKibField(meminfo, "SwapTotal"), std::nullopt);
  EXPECT_EQ(ParseKibField("VmSize:\t  123 kB\n", "VmSize"), std::uint64_t{123} * 1024);
  EXPECT_EQ(ParseKibField("VmSize: 123\n", "VmSize"), std::nullopt);  // no unit
  // Twenty nines exceed the 64-bit maximum of about 1.8e19; the field must then count as missing,
  // not wrap to a small number.
  EXPECT_EQ(ParseKibField("VmSize: 99999999999999999999 kB\n", "VmSize"), std::nullopt);

  // "max" is how a control group says it has no limit, so it yields no value.
  EXPECT_EQ(ParseCgroupBytes("max\n"), std::nullopt);
  EXPECT_EQ(ParseCgroupBytes("8589934592\n"), std::uint64_t{8589934592});
  EXPECT_EQ(ParseCgroupBytes(""), std::nullopt);
  EXPECT_EQ(ParseCgroupBytes("12 34\n"), std::nullopt);

  // The flag chooses the hierarchy. Version 2 has the line with number 0 and no controllers,
  // version 1 the line naming memory. The v1 text holds both kinds, so it gives "/" for one flag
  // and "/farm/job" for the other; an empty path means no such line.
  const std::string v2 = "0::/user.slice/job-7.scope\n";
  const std::string v1 = "12:cpu,cpuacct:/a\n7:memory:/farm/job\n0::/\n";
  EXPECT_EQ(ParseCgroupPath(v2, true), "/user.slice/job-7.scope");
  EXPECT_EQ(ParseCgroupPath(v2, false), "");
  EXPECT_EQ(ParseCgroupPath(v1, false), "/farm/job");
  EXPECT_EQ(ParseCgroupPath(v1, true), "/");
}

TEST(AvailableMemory, RoomIsTheTightestLimit) {
  struct Case {
    const char* name;
    MemoryLimits limits;
    std::uint64_t room;
  };
  // The second and third values work as a pair: a limit of 4 GiB with 1 GiB in use leaves 3 GiB,
  // less the reserve. When nothing is left the room is 0 and must not wrap below it. An unknown
  // limit does not count, so with none known the room is the largest number.
  const Case cases[] = {
      {"nothing known", {}, UINT64_MAX},
      {"available memory only", {20 * kGiB, {}, {}, {}}, 20 * kGiB},
      {"address-space limit", {20 * kGiB, 4 * kGiB, 1 * kGiB, {}}, 3 * kGiB - kAddressSpaceReserve},
      {"address space used up", {20 * kGiB, 1 * kGiB, 1 * kGiB, {}}, 0},
      {"control group", {20 * kGiB, {}, {}, 2 * kGiB}, 2 * kGiB},
      {"all three", {5 * kGiB, 8 * kGiB, 2 * kGiB, 6 * kGiB}, 5 * kGiB},
  };
  for (const Case& c : cases) EXPECT_EQ(MemoryRoom(c.limits), c.room) << c.name;
  // This machine reports available memory, and the room never exceeds it.
  const MemoryLimits here = ReadMemoryLimits();
  // ASSERT leaves the test here if the value is missing, before the lines below dereference it.
  ASSERT_TRUE(here.memAvailable.has_value());
  EXPECT_GT(*here.memAvailable, 0u);
  EXPECT_LE(MemoryRoom(here), *here.memAvailable);
}

TEST(AvailableMemory, FormatsSizesWithOneDecimal) {
  // The size lies just under 29.1 GiB, so this expects rounding; cutting off would give 29.0.
  EXPECT_EQ(FormatBytes(31245887078ull), "29.1 GiB");
  EXPECT_EQ(FormatBytes(kGiB), "1.0 GiB");
  EXPECT_EQ(FormatBytes(812 * kMiB + kMiB / 2), "812.5 MiB");
}

// The estimate of a loaded texture covers every buffer it holds, and not
// much more.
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
    // A texel takes 8 bytes of half-float RGBA and 4 in each of the seven planes, 36 together when
    // input and output sizes agree.
    std::uint64_t held = sizeof(Imf::Rgba) * static_cast<std::uint64_t>(t.pixels.height()) *
                         static_cast<std::uint64_t>(t.pixels.width());
    for (const Texture::Plane* plane : {&t.inR, &t.inG, &t.inB, &t.accR, &t.accG, &t.accB, &t.weight}) {
      // Capacity, not size, is the memory a plane really occupies.
      held += plane->capacity() * sizeof(float);
    }
    const std::uint64_t estimate = TextureBytes(t.width, t.height, t.channels, t.outWidth, t.outHeight);
    EXPECT_GE(estimate, held) << size;
    // Eight buffers, the pixels and seven planes, may each be overestimated by 260 KiB.
    EXPECT_LE(estimate, held + 8 * (256 * 1024 + 4096)) << size;
    const ExrLayout layout = InspectExr(path.c_str());
    EXPECT_EQ(layout.width, size);
    EXPECT_GT(layout.chunkBytes, 0u);
    EXPECT_GT(layout.chunks, 0);
  }
  // 36 bytes a texel for a three-channel 16384² texture: 9 GiB.
  EXPECT_NEAR(static_cast<double>(TextureBytes(16384, 16384, 3, 16384, 16384)) / (16384.0 * 16384.0),
              36.0, 0.01);
}

TEST(MemoryPlan, TexturesAreCutIntoGroupsThatFit) {
  const RunShape run{1000, 2000, 3000, 2};
  TextureNeed big;
  big.held = 9 * kGiB;
  big.decode = 64 * kMiB;
  big.encode = 32 * kMiB;
  big.result = {16384, 16384, 3};
  // Only the held size differs; decoding, encoding and the result stay those of the big texture.
  TextureNeed small = big;
  small.held = 1 * kGiB;
  const std::vector<TextureNeed> three = {big, big, big};
  // The two numbers are a range without its end: 0, 2 covers the first two textures.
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
  // Each group end is the index after its last texture, so {2, 3} means textures 0 and 1, then 2.
  // Room equal to the peak is enough, and one byte less is not. With one + 2 GiB, the big and a
  // small texture need 10 GiB + 128 MiB and fit; the third would make it 11 GiB + 192 MiB, against
  // 11 GiB + 64 MiB of room.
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
    // No groups means the run is refused as a whole, even if earlier textures would fit. The plan
    // then names the texture that is too large by itself and the peak it needs alone.
    if (c.groupEnds.empty()) {
      EXPECT_EQ(plan.refused, c.refused) << c.name;
      EXPECT_EQ(plan.need, GroupPeak(c.needs, c.refused, c.refused + 1, run)) << c.name;
    }
  }
}

}  // namespace
}  // namespace texshift
