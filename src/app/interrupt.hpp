#pragma once
#include <vector>

namespace texshift {

// The signals whose default action ends the process (with or without a core
// dump), those InstallInterruptCleanup handles: SIGKILL and SIGSTOP cannot be
// caught, and the ones ignored or that only stop the process are left out.
std::vector<int> EndingSignals();

// Whether `signal` is raised by the instruction that faults (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS) or by abort(): returning from its handler
// only runs it again, so it is never held back.
bool FromAFault(int signal);

// Makes every signal whose default action ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, the
// real-time signals, the faults such as SIGSEGV and SIGABRT, ...) remove the
// run's unfinished output files (RemoveTemporaryFiles) before the process
// ends of the same signal, with the status the signal gives by default: a
// SIGPIPE on the step log, say, ends the run with no output put in place and
// no temporary file left. A signal the process was started with ignored
// (nohup, `trap '' XFSZ`) stays ignored, and one that already has a handler
// (a sanitizer's) keeps it. Call once, early, from the main thread.
void InstallInterruptCleanup();

}  // namespace texshift
