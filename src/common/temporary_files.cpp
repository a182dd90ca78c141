#include "common/temporary_files.hpp"

#include <atomic>
#include <cstring>

#include <unistd.h>

namespace texshift {
namespace {

// A slot is free, being filled, or holds a path; only a slot holding one is
// read by RemoveTemporaryFiles, which may run in a signal handler at any
// moment, so the state is a lock-free atomic and the path a fixed array.
enum : int { kFree = 0, kFilling = 1, kHeld = 2 };
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the registry is read from signal handlers");

constexpr int kSlots = 256;       // a run writes at most a few dozen files at once
constexpr std::size_t kPathBytes = 4096;  // the system's longest path, with its terminator

struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathBytes];
};

Slot slots[kSlots];

}  // namespace

int RegisterTemporaryFile(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= kPathBytes) return -1;
  for (int k = 0; k < kSlots; ++k) {
    int expected = kFree;
    if (!slots[k].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(slots[k].path, path, length + 1);
    slots[k].state.store(kHeld, std::memory_order_release);
    return k;
  }
  return -1;
}

void UnregisterTemporaryFile(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].state.store(kFree, std::memory_order_release);
}

void RemoveTemporaryFiles() {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kHeld) ::unlink(slot.path);
  }
}

}  // namespace texshift
