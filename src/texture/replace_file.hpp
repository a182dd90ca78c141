#pragma once
#include <string>

namespace texshift {

// A file being written under a temporary name beside its final path, so that
// readers never see it half written. The temporary file is removed when the
// record is destroyed unless CommitReplacement has moved it into place, and
// by RemoveTemporaryFiles (an interrupted run) until either happens.
struct PendingFile {
  std::string finalPath;
  std::string tempPath;
  bool committed = false;
  int cleanupSlot = -1;  // its entry in the registry of temporary files

  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();
};

// Creates an empty, uniquely named file in the directory of `finalPath`, with
// the permissions a new file would get there, and records both names in
// `pending` (which must be fresh). Throws std::runtime_error with the system's
// reason when the directory cannot take a new file.
void BeginReplacement(const std::string& finalPath, PendingFile& pending);

// Atomically renames the finished temporary file over its final path.
// Throws std::runtime_error (and the temporary file is removed) on failure.
void CommitReplacement(PendingFile& pending);

}  // namespace texshift
