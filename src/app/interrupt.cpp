#include "app/interrupt.hpp"

#include <csignal>
#include <initializer_list>

#include "common/temporary_files.hpp"

namespace texshift {
namespace {

// Runs with the signal blocked and its action already reset to the default
// (SA_RESETHAND): the raise() is delivered, and ends the process, as soon as
// the handler returns.
void RemoveAndDie(int signal) {
  RemoveTemporaryFiles();
  ::raise(signal);
}

}  // namespace

void InstallInterruptCleanup() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveAndDie;
    sigemptyset(&action.sa_mask);
    // The other two wait while one is handled.
    for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace texshift
