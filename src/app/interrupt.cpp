#include "app/interrupt.hpp"

#include <csignal>
#include <initializer_list>

#include "app/signal_hold.hpp"
#include "common/temporary_files.hpp"

namespace texshift {
namespace {

// Runs with the signal blocked and its action already reset to the default
// (SA_RESETHAND): the raise() is delivered, and ends the process, as soon as
// the handler returns.
struct sigaction cleanupAction {};

void RemoveAndDie(int signal) {
  if (NoteIfHeld(signal)) {
    // Held back: the hold raises it again once over, which must find this
    // handler in place, not the default its delivery reset it to.
    ::sigaction(signal, &cleanupAction, nullptr);
    return;
  }
  RemoveTemporaryFiles();
  ::raise(signal);
}

}  // namespace

void InstallInterruptCleanup() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    cleanupAction.sa_handler = RemoveAndDie;
    sigemptyset(&cleanupAction.sa_mask);
    // The other two wait while one is handled.
    for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&cleanupAction.sa_mask, other);
    cleanupAction.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &cleanupAction, nullptr);
  }
}

}  // namespace texshift
