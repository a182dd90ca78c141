#include "app/signal_hold.hpp"

#include <atomic>
#include <csignal>
#include <mutex>

namespace texshift {
namespace {

// Read and written from signal handlers: lock-free atomics only.
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the hold is read from signal handlers");
std::atomic<int> holding{0};
std::atomic<int> noted{0};
// Runs on several threads of one process (the Python module) take turns
// holding, so that one's end cannot lift another's hold.
std::mutex turns;

}  // namespace

SignalHold::SignalHold() {
  turns.lock();
  noted.store(0);
  holding.store(1);
}

SignalHold::~SignalHold() {
  holding.store(0);
  const int signal = noted.exchange(0);
  turns.unlock();
  if (signal != 0) ::raise(signal);
}

int HeldSignal() { return noted.load(); }

bool NoteIfHeld(int signal) {
  if (holding.load() == 0) return false;
  int none = 0;
  noted.compare_exchange_strong(none, signal);
  return true;
}

}  // namespace texshift
