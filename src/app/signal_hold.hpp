#pragma once
// Holding back the signals that end the process while a step that must not
// be cut short (putting a run's outputs in place) runs.

namespace texshift {

// While one lives, a terminating signal handled by InstallInterruptCleanup is
// noted instead of acted upon; when it ends, the first signal noted is raised
// again and ends the process as it would have. Not nested; holds on several
// threads take turns, one waiting while another lives.
struct SignalHold {
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

// The signal noted during the current hold; 0 when none (or no hold).
int HeldSignal();

// For the signal handler, on any thread: notes `signal` and returns true when
// a hold is on, else returns false. Async-signal-safe.
bool NoteIfHeld(int signal);

}  // namespace texshift
