#pragma once

namespace texshift {

// A fixed registry of files a run is still writing, for a signal handler to
// remove should the run be stopped before they are finished.

// Records `path` (copied) until UnregisterTemporaryFile. Returns the slot to
// give back, or -1 when the registry is full or the path too long to hold
// (the file is then simply not removed by RemoveTemporaryFiles). Thread-safe.
int RegisterTemporaryFile(const char* path);

// Forgets the file of `slot` (a value RegisterTemporaryFile returned; -1 is
// ignored). Thread-safe.
void UnregisterTemporaryFile(int slot);

// Removes every registered file. Async-signal-safe: only reads the registry
// and calls unlink().
void RemoveTemporaryFiles();

}  // namespace texshift
