#include "app/signal_hold.hpp"

#include <atomic>
#include <csignal>

namespace texshift {
namespace {

// Read and written from signal handlers: lock-free atomics only.
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the hold is read from signal handlers");
std::atomic<int> holding{0};
std::atomic<int> noted{0};

}  // namespace

SignalHold::SignalHold() {
  noted.store(0);
  holding.store(1);
}

SignalHold::~SignalHold() {
  holding.store(0);
  const int signal = noted.exchange(0);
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
