#include "app/interrupt.hpp"

#include <csignal>
#include <vector>

#include "app/signal_hold.hpp"
#include "common/temporary_files.hpp"

namespace texshift {

// SIGCHLD, SIGCONT, SIGURG and SIGWINCH are ignored by default, SIGTSTP,
// SIGTTIN and SIGTTOU only stop the process.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
                              SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}

bool FromAFault(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL || signal == SIGTRAP ||
         signal == SIGSYS || signal == SIGABRT;
}

namespace {

// Runs with every handled signal blocked and its own action already reset to
// the default (SA_RESETHAND): the raise() is delivered, and ends the process,
// as soon as the handler returns. A fault (SIGSEGV, say) raised by an
// instruction happens again when it is retried, now with the default action.
struct sigaction cleanupAction {};

void RemoveAndDie(int signal) {
  if (!FromAFault(signal) && NoteIfHeld(signal)) {
    // Held back (the outputs are being put in place): the hold raises it
    // again once over, which must find this handler in place, not the
    // default its delivery reset it to.
    ::sigaction(signal, &cleanupAction, nullptr);
    return;
  }
  RemoveTemporaryFiles();
  ::raise(signal);
}

}  // namespace

void InstallInterruptCleanup() {
  const std::vector<int> signals = EndingSignals();
  cleanupAction.sa_handler = RemoveAndDie;
  sigemptyset(&cleanupAction.sa_mask);
  // The others wait while one is handled.
  for (const int other : signals) sigaddset(&cleanupAction.sa_mask, other);
  cleanupAction.sa_flags = SA_RESETHAND;
  for (const int signal : signals) {
    struct sigaction previous {};
    // Ignored (nohup, a parent's trap) stays ignored; a handler already in
    // place (a sanitizer's, for the faults) is left to do its work.
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL ||
        (previous.sa_flags & SA_SIGINFO) != 0) {
      continue;
    }
    ::sigaction(signal, &cleanupAction, nullptr);
  }
}

}  // namespace texshift
