#pragma once

namespace texshift {

// Makes SIGINT, SIGTERM and SIGHUP remove the run's unfinished output files
// (RemoveTemporaryFiles) before the process ends of the same signal, with the
// status the signal gives by default. A signal the process was started with
// ignored (nohup, say) stays ignored. Call once, early, from the main thread.
void InstallInterruptCleanup();

}  // namespace texshift
