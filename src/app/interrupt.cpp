#include "app/interrupt.hpp"

#include <csignal>
#include <vector>

#include "common/temporary_files.hpp"

namespace texshift {
namespace {

// The signals whose default action ends the process (with or without a core
// dump). SIGKILL and SIGSTOP cannot be caught; SIGCHLD, SIGCONT, SIGURG and
// SIGWINCH are ignored by default, SIGTSTP, SIGTTIN and SIGTTOU only stop it.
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

// Runs with every handled signal blocked and its own action already reset to
// the default (SA_RESETHAND): the raise() is delivered, and ends the process,
// as soon as the handler returns. A fault (SIGSEGV, say) raised by an
// instruction happens again when it is retried, now with the default action.
void RemoveAndDie(int signal) {
  RemoveTemporaryFiles();
  ::raise(signal);
}

}  // namespace

void InstallInterruptCleanup() {
  const std::vector<int> signals = EndingSignals();
  struct sigaction action {};
  action.sa_handler = RemoveAndDie;
  sigemptyset(&action.sa_mask);
  // The others wait while one is handled.
  for (const int other : signals) sigaddset(&action.sa_mask, other);
  action.sa_flags = SA_RESETHAND;
  for (const int signal : signals) {
    struct sigaction previous {};
    // Ignored (nohup, a parent's trap) stays ignored; a handler already in
    // place (a sanitizer's, for the faults) is left to do its work.
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL ||
        (previous.sa_flags & SA_SIGINFO) != 0) {
      continue;
    }
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace texshift
