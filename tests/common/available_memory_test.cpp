// What the system reports as available memory, and how sizes are shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/available_memory.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(AvailableMemory, ParsesTheSystemFiles) {
  const std::string meminfo =
      "MemTotal:       24576000 kB\nMemFree:         1000000 kB\nMemAvailable:   23000000 kB\n";
  // The kB figures are scaled by 1024, so callers get bytes; a field that is absent or malformed
  // gives nullopt rather than zero.
  EXPECT_EQ(ParseKibField(meminfo, "MemAvailable"), std::uint64_t{23000000} * 1024);
  EXPECT_EQ(ParseKibField(meminfo, "MemTotal"), std::uint64_t{24576000} * 1024);
  EXPECT_EQ(ParseKibField(meminfo, "Mem"), std::nullopt);         // a prefix of a key is not the key
  EXPECT_EQ(ParseKibField(meminfo, "SwapTotal"), std::nullopt);
  EXPECT_EQ(ParseKibField("VmSize:\t  123 kB\n", "VmSize"), std::uint64_t{123} * 1024);
  EXPECT_EQ(ParseKibField("VmSize: 123\n", "VmSize"), std::nullopt);  // no unit
  // Twenty nines exceed the 64-bit maximum of about 1.8e19, so the value must be refused instead
  // of wrapping to a small number.
  EXPECT_EQ(ParseKibField("VmSize: 99999999999999999999 kB\n", "VmSize"), std::nullopt);

  // The word max means the group sets no limit, which reads as nullopt just like empty or
  // malformed text.
  EXPECT_EQ(ParseCgroupBytes("max\n"), std::nullopt);
  EXPECT_EQ(ParseCgroupBytes("8589934592\n"), std::uint64_t{8589934592});
  EXPECT_EQ(ParseCgroupBytes(""), std::nullopt);
  EXPECT_EQ(ParseCgroupBytes("12 34\n"), std::nullopt);

  const std::string v2 = "0::/user.slice/job-7.scope\n";
  const std::string v1 = "12:cpu,cpuacct:/a\n7:memory:/farm/job\n0::/\n";
  // The flag picks the line: true takes the one starting with 0::, false the one whose controller
  // list names memory. With no such line the path is empty.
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
    std::uint64_t address;  // AddressRoom
  };
  // Limits are listed as available memory, address-space limit, address space in use and
  // control-group limit. In the last case 8 - 2 leaves 6 GiB of addresses less the reserve, the
  // group allows 6, and the 5 GiB available wins. Used-up address space gives 0, since an unsigned
  // subtraction of the reserve would wrap.
  const Case cases[] = {
      {"nothing known", {}, UINT64_MAX, UINT64_MAX},
      {"available memory only", {20 * kGiB, {}, {}, {}}, 20 * kGiB, UINT64_MAX},
      {"address-space limit", {20 * kGiB, 4 * kGiB, 1 * kGiB, {}}, 3 * kGiB - kAddressSpaceReserve,
       3 * kGiB - kAddressSpaceReserve},
      {"address space used up", {20 * kGiB, 1 * kGiB, 1 * kGiB, {}}, 0, 0},
      {"control group", {20 * kGiB, {}, {}, 2 * kGiB}, 2 * kGiB, UINT64_MAX},
      {"all three", {5 * kGiB, 8 * kGiB, 2 * kGiB, 6 * kGiB}, 5 * kGiB, 6 * kGiB - kAddressSpaceReserve},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MemoryRoom(c.limits), c.room) << c.name;
    EXPECT_EQ(AddressRoom(c.limits), c.address) << c.name;
  }
  // This machine reports available memory, and the room never exceeds it.
  const MemoryLimits here = ReadMemoryLimits();
  // An assertion that ends the test is needed here, because the next lines dereference the
  // optional.
  ASSERT_TRUE(here.memAvailable.has_value());
  EXPECT_GT(*here.memAvailable, 0u);
  EXPECT_LE(MemoryRoom(here), *here.memAvailable);
}

TEST(AvailableMemory, FormatsSizesWithOneDecimal) {
  // This is a hair under 29.1 times 2^30, so the decimal has to be rounded; cutting it off would
  // show 29.0.
  EXPECT_EQ(FormatBytes(31245887078ull), "29.1 GiB");
  EXPECT_EQ(FormatBytes(kGiB), "1.0 GiB");
  EXPECT_EQ(FormatBytes(812 * kMiB + kMiB / 2), "812.5 MiB");
}

// The estimate of a loaded texture covers every buffer it holds, and not
// much more.

}  // namespace
}  // namespace texshift
