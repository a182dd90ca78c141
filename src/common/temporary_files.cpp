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

// Each slot holds nothing or a path of its own (copied on the heap when the
// file is registered). RemoveTemporaryFiles, which may run in a signal
// handler at any moment, only loads the pointers and calls unlink(). A path
// is freed when its slot is given back, except once a stop has begun: the
// handler may then be reading it (see UnregisterTemporaryFile).
static_assert(ATOMIC_POINTER_LOCK_FREE == 2, "the registry is read from signal handlers");

// Files a run may be writing at once: up to 64 maps of 100 tiles each, and
// a coverage mask of as many tiles.
constexpr int kSlots = 8192;

std::atomic<char*> slots[kSlots];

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

// Puts `copy` (a path on the heap) in a free slot: returns the slot, or -1
// when none is free.
int Register(char* copy) {
  for (int k = 0; k < kSlots; ++k) {
    char* expected = nullptr;
    if (slots[k].compare_exchange_strong(expected, copy)) return k;
  }
  return -1;
}

}  // namespace

int CreateTemporaryFile(const char* path, int flags, unsigned mode, int& slot) {
  // The copy is made before signals are blocked: it may throw.
  const std::size_t length = std::strlen(path);
  char* copy = new char[length + 1];
  std::memcpy(copy, path, length + 1);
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
  slot = Register(copy);
  if (slot < 0) delete[] copy;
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
  char* path = slots[slot].exchange(nullptr);
  // A stop that read this slot before the exchange began before it, and is
  // seen here (all operations sequentially consistent): the path is then
  // left to the ending process.
  if (!stopping.load()) delete[] path;
}

void RemoveTemporaryFiles() {
  stopping.store(true);
  while (creating.load() > 0) ::sched_yield();
  for (std::atomic<char*>& slot : slots) {
    if (const char* path = slot.load()) ::unlink(path);
  }
}

}  // namespace texshift
