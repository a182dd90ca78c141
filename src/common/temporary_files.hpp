#pragma once

namespace texshift {

// A registry of files a run is still writing, for a signal handler to
// remove should the run be stopped before they are finished.

// Registers `path` (copied) and creates it with open(path, flags, mode).
// Returns the descriptor (or -1 with errno set, nothing registered) and sets
// `slot` to the entry to give back (-1 when the registry, of 8192 files, is
// full: the file is then simply not removed by RemoveTemporaryFiles).
// Throws std::bad_alloc when the path cannot be copied. Thread-safe. Once
// RemoveTemporaryFiles has begun (the process is ending), a call never
// returns.
int CreateTemporaryFile(const char* path, int flags, unsigned mode, int& slot);

// Forgets the file of `slot` (a value CreateTemporaryFile gave; -1 is
// ignored). Thread-safe.
void UnregisterTemporaryFile(int slot);

// Removes every registered file, waiting first for any CreateTemporaryFile
// under way in another thread to finish its open. Async-signal-safe; the
// process must end right after it.
void RemoveTemporaryFiles();

}  // namespace texshift
