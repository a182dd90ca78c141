#include "common/temporary_files.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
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

// Threads between registering a file and creating it. A stop raises
// `stopping`, then waits until no thread is in that stretch, so that no file
// appears after the removal; a thread that enters once the stop has begun
// waits for the end of the process instead. Both sides use sequentially
// consistent operations: each sees the other's mark. Signals are blocked in
// the stretch, so the stop never runs in a thread it waits for.
std::atomic<int> creating{0};
std::atomic<bool> stopping{false};

void AwaitTheEnd() {
  for (;;) ::pause();
}

int Register(const char* path) {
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

}  // namespace

int CreateTemporaryFile(const char* path, int flags, unsigned mode, int& slot) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  creating.fetch_add(1);
  if (stopping.load()) {
    creating.fetch_sub(1);
    AwaitTheEnd();
  }
  // Registered before it exists, so that a stop arriving just after the file
  // appears still finds it.
  slot = Register(path);
  const int fd = ::open(path, flags, static_cast<mode_t>(mode));
  const int openErr = errno;
  if (fd < 0) {
    UnregisterTemporaryFile(slot);
    slot = -1;
  }
  creating.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = openErr;
  return fd;
}

void UnregisterTemporaryFile(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].state.store(kFree, std::memory_order_release);
}

void RemoveTemporaryFiles() {
  stopping.store(true);
  while (creating.load() > 0) ::sched_yield();
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kHeld) ::unlink(slot.path);
  }
}

}  // namespace texshift
