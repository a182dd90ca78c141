#pragma once

namespace texshift {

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
