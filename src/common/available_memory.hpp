#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace texshift {

// What the system reports about the memory this process may still take, in
// bytes; each figure is absent when the system does not report or set it.
struct MemoryLimits {
  std::optional<std::uint64_t> memAvailable;     // MemAvailable of /proc/meminfo
  std::optional<std::uint64_t> addressLimit;     // RLIMIT_AS, when not unlimited
  std::optional<std::uint64_t> addressUsed;      // VmSize of /proc/self/status
  // The tightest control group: the least of limit − usage over the
  // process's group and its ancestors that set a limit.
  std::optional<std::uint64_t> cgroupRoom;
};

// Address space the libraries the run loads later may map (the image and
// mesh modules, their buffers), held back from the room an address-space
// limit leaves; the run's threads are counted apart (PlanThreads).
constexpr std::uint64_t kAddressSpaceReserve = std::uint64_t{128} << 20;

// The address space an address-space limit still leaves: the limit less
// what is mapped and kAddressSpaceReserve (0 when already exceeded);
// UINT64_MAX without a limit.
std::uint64_t AddressRoom(const MemoryLimits& limits);

// The memory the process can still count on: the least of MemAvailable, the
// address-space limit less what is mapped and kAddressSpaceReserve, and the
// control group's room (0 when a limit is already exceeded). UINT64_MAX when
// no figure is known.
std::uint64_t MemoryRoom(const MemoryLimits& limits);

// The parsers behind ReadMemoryLimits, on the text of the files they read.
// "Key: N kB" lines (/proc/meminfo, /proc/self/status): N × 1024 for `key`.
std::optional<std::uint64_t> ParseKibField(const std::string& text, const std::string& key);
// A control-group figure (memory.max, memory.limit_in_bytes, memory.current,
// memory.usage_in_bytes): the decimal number it holds; absent for "max" or
// anything else.
std::optional<std::uint64_t> ParseCgroupBytes(const std::string& text);
// The control-group paths of /proc/self/cgroup: for the unified hierarchy
// (line "0::PATH") when `unified`, else for the memory controller of the
// first version (a line "N:...memory...:PATH"). Empty when not listed.
std::string ParseCgroupPath(const std::string& text, bool unified);

// Reads the limits of the running process from /proc, getrlimit and the
// control-group files under /sys/fs/cgroup (version 2, else version 1).
// Never throws: what cannot be read stays absent.
MemoryLimits ReadMemoryLimits();

// Environment variable that caps the memory a run plans to use, in bytes,
// below what the system reports (a job's share of a shared machine, say).
constexpr const char* kMemoryLimitVariable = "TEXSHIFT_MEMORY_LIMIT";

// The cap kMemoryLimitVariable sets: a whole decimal number of bytes;
// UINT64_MAX when it is unset or not such a number.
std::uint64_t MemoryLimitFromEnvironment();

// "29.1 GiB", or "812.5 MiB" below one GiB: one decimal.
std::string FormatBytes(std::uint64_t bytes);

}  // namespace texshift
