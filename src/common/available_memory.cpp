/*
 * Turns the kernel's text files and one resource limit into byte counts, and those into a single
 * figure for the memory left. ReadMemoryLimits gathers the counts by passing whole files through
 * the Parse functions, which work on strings and open nothing; AddressRoom and MemoryRoom then do
 * arithmetic on the filled struct alone. A figure that cannot be read or parsed travels as an
 * absent optional, so it drops out of the minimum instead of counting as zero.
 */
#include "common/available_memory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <sys/resource.h>

namespace texshift {
namespace {

// The whole of a small text file; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A whole unsigned decimal number at the start of `text` (leading blanks
// allowed), followed only by blanks; absent otherwise or on overflow.
std::optional<std::uint64_t> ParseCount(const std::string& text, std::size_t& end) {
  // `end` is where parsing starts and, on success only, comes back at the first character after
  // the digits; callers check what follows.
  std::size_t i = text.find_first_not_of(" \t", end);
  if (i == std::string::npos || text[i] < '0' || text[i] > '9') return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently: after
    // 1844674407370955161 a digit 5 still fits, a 6 does not.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  end = i;
  return value;
}

// The room control group `path` (relative to the mount `root`) and its
// ancestors leave: the least of limit − usage over those that set a limit.
std::optional<std::uint64_t> CgroupRoom(const std::string& root, std::string path,
                                        const char* limitFile, const char* usageFile) {
  std::optional<std::uint64_t> room;
  while (true) {
    const std::string dir = root + path;
    const auto limit = ParseCgroupBytes(ReadSmallFile(dir + "/" + limitFile));
    const auto usage = ParseCgroupBytes(ReadSmallFile(dir + "/" + usageFile));
    // A level whose limit is "max" or whose files are missing sets no bound and is skipped, but
    // the walk goes on, as an ancestor may be tighter.
    if (limit && usage) {
      // Usage can stand above the limit; the unsigned difference would then wrap to a huge room.
      const std::uint64_t left = *limit > *usage ? *limit - *usage : 0;
      room = room ? std::min(*room, left) : left;
    }
    if (path.empty() || path == "/") break;
    const std::size_t slash = path.find_last_of('/');
    // "/a/b" becomes "/a", then "/", which is examined once before the loop ends.
    path = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
  }
  return room;
}

}  // namespace

std::uint64_t AddressRoom(const MemoryLimits& limits) {
  if (!limits.addressLimit) return std::numeric_limits<std::uint64_t>::max();
  // With a 4096 MiB limit and 1024 MiB mapped, 4096 − 1024 − 128 leaves 2944 MiB.
  const std::uint64_t used = limits.addressUsed.value_or(0) + kAddressSpaceReserve;
  return *limits.addressLimit > used ? *limits.addressLimit - used : 0;
}

std::uint64_t MemoryRoom(const MemoryLimits& limits) {
  std::uint64_t room = AddressRoom(limits);
  if (limits.memAvailable) room = std::min(room, *limits.memAvailable);
  if (limits.cgroupRoom) room = std::min(room, *limits.cgroupRoom);
  return room;
}

std::optional<std::uint64_t> ParseKibField(const std::string& text, const std::string& key) {
  // The colon keeps a key from matching a longer name that begins with it.
  const std::string lead = key + ":";
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
    if (text.compare(at, lead.size(), lead) == 0) {
      std::size_t end = at + lead.size();
      const auto kib = ParseCount(text, end);
      // The first line with the key decides: if it is malformed the result is absent, and later
      // lines are not tried.
      if (!kib || text.compare(end, 3, " kB") != 0) return std::nullopt;
      if (*kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
      return *kib * 1024;
    }
    at = lineEnd + 1;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ParseCgroupBytes(const std::string& text) {
  std::size_t end = 0;
  const auto value = ParseCount(text, end);
  if (!value || text.find_first_not_of(" \t\n", end) != std::string::npos) return std::nullopt;
  return value;
}

std::string ParseCgroupPath(const std::string& text, bool unified) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, lineEnd - at);
    at = lineEnd + 1;
    const std::size_t first = line.find(':');
    // Only the first two colons split the line, so a path may hold colons itself: "4:memory:/a:b"
    // gives "/a:b".
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (unified ? (id == "0" && controllers.empty()) : (controllers.find("memory") != std::string::npos)) {
      return line.substr(second + 1);
    }
  }
  return {};
}

std::uint64_t MemoryLimitFromEnvironment() {
  const char* text = std::getenv(kMemoryLimitVariable);
  // strtoull would accept a sign and turn "-1" into a huge value, so the first character must be a
  // digit.
  if (text == nullptr || *text < '0' || *text > '9') return std::numeric_limits<std::uint64_t>::max();
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // Rejects overflow and trailing text alike: "8G" sets no cap rather than one of 8 bytes.
  if (errno != 0 || *end != '\0') return std::numeric_limits<std::uint64_t>::max();
  return value;
}

MemoryLimits ReadMemoryLimits() {
  MemoryLimits limits;
  try {
    limits.memAvailable = ParseKibField(ReadSmallFile("/proc/meminfo"), "MemAvailable");
    rlimit rl{};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
      limits.addressLimit = static_cast<std::uint64_t>(rl.rlim_cur);
      limits.addressUsed = ParseKibField(ReadSmallFile("/proc/self/status"), "VmSize");
    }
    const std::string groups = ReadSmallFile("/proc/self/cgroup");
    const std::string unified = ParseCgroupPath(groups, true);
    if (!unified.empty()) {
      limits.cgroupRoom = CgroupRoom("/sys/fs/cgroup", unified, "memory.max", "memory.current");
    }
    // Also reached when the unified group exists but sets no limit, as the memory controller may
    // be listed in a version 1 line.
    if (!limits.cgroupRoom) {
      const std::string v1 = ParseCgroupPath(groups, false);
      if (!v1.empty()) {
        limits.cgroupRoom = CgroupRoom("/sys/fs/cgroup/memory", v1, "memory.limit_in_bytes",
                                       "memory.usage_in_bytes");
      }
    }
  } catch (...) {
    // Out of memory while reading a few small files: report what was read.
  }
  return limits;
}

std::string FormatBytes(std::uint64_t bytes) {
  const double gib = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
  char text[64];
  if (gib >= 1.0) {
    std::snprintf(text, sizeof text, "%.1f GiB", gib);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

}  // namespace texshift
