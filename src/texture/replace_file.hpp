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
  // The name writers open: the creation handle's entry under /proc/self/fd
  // while it is held (so that a writer opening it after an interrupted run
  // has removed the temporary name cannot bring the name back), else tempPath.
  std::string writePath;
  bool committed = false;
  int cleanupSlot = -1;  // its entry in the registry of temporary files
  int handle = -1;       // the creation handle, held until the file is written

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

// A fresh name for a file beside `path`, hidden and marked with `tag`:
// "<folder>/.<name>.<tag>-<12 random hex digits>" (the name cut to 200
// bytes, so the whole stays within the usual 255-byte limit). Random on
// every call: a caller that finds it taken asks again.
std::string NameBeside(const std::string& path, const char* tag);

// Lets go of `pending`'s creation handle once its file is written.
void EndWriting(PendingFile& pending);

// BeginReplacement, then write(pending), which must write the whole file to
// pending.writePath and check every write, the sync and the close (the
// writers do so through an OutputFile, common/output_file.hpp), then
// EndWriting. Throws as BeginReplacement or `write`.
template <typename Write>
void WriteReplacement(const std::string& finalPath, PendingFile& pending, Write&& write) {
  BeginReplacement(finalPath, pending);
  write(static_cast<const PendingFile&>(pending));
  EndWriting(pending);
}

// Atomically renames the finished temporary file over its final path.
// Throws std::runtime_error (and the temporary file is removed) on failure.
void CommitReplacement(PendingFile& pending);

}  // namespace texshift
