/*
 * Writes output under a temporary name and renames it over the final path once complete.
 * BeginReplacement creates the file and fills the record, the writer uses writePath, and
 * CommitReplacement closes the handle and renames. The record's destructor cleans up whatever was
 * not committed.
 */
#include "texture/replace_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/temporary_files.hpp"

namespace texshift {
namespace {

std::string SystemReason(int err) { return std::strerror(err); }

}  // namespace

PendingFile::~PendingFile() {
  EndWriting(*this);
  // An empty tempPath means no file name was recorded, so there is nothing to remove.
  if (!committed && !tempPath.empty()) ::unlink(tempPath.c_str());
  UnregisterTemporaryFile(cleanupSlot);
}

void EndWriting(PendingFile& pending) {
  if (pending.handle >= 0) ::close(pending.handle);
  pending.handle = -1;
  // The path may name the descriptor just closed, whose number the system can give to another
  // file.
  pending.writePath.clear();
}

std::string NameBeside(const std::string& path, const char* tag) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 200) base.resize(200);
  static thread_local std::mt19937_64 names{std::random_device{}()};
  // Holds a tag of up to 17 characters; a longer one would cut off random digits.
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%s-%012llx", tag, static_cast<unsigned long long>(names() & 0xffffffffffffULL));
  return dir + "." + base + suffix;
}

void BeginReplacement(const std::string& finalPath, PendingFile& pending) {
  // Created with O_EXCL under a fresh random name: the kernel applies the
  // process's umask to the mode, as for any new file, and no two writers
  // (threads or processes) can share a temporary file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = NameBeside(finalPath, "tmp");
    // A fresh random name is nobody else's.
    int slot = -1;
    const int fd = CreateTemporaryFile(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666, slot);
    if (fd >= 0) {
      // Recorded before the string copies, which can throw, so that the destructor still closes
      // the handle.
      pending.cleanupSlot = slot;
      pending.handle = fd;
      try {
        pending.tempPath = candidate;
        pending.finalPath = finalPath;
        const std::string handlePath = "/proc/self/fd/" + std::to_string(fd);
        pending.writePath = ::access(handlePath.c_str(), W_OK) == 0 ? handlePath : candidate;
      } catch (...) {
        ::unlink(candidate.c_str());
        throw;
      }
      return;
    }
    // Only a taken name is worth another try; any other error ends the loop with errno kept for
    // the message.
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("cannot create the output file: " + SystemReason(errno));
}

void CommitReplacement(PendingFile& pending) {
  EndWriting(pending);
  if (std::rename(pending.tempPath.c_str(), pending.finalPath.c_str()) != 0) {
    throw std::runtime_error("cannot replace the output file: " + SystemReason(errno));
  }
  // Set only after the rename succeeds; until then the destructor still unlinks the temporary
  // file.
  pending.committed = true;
  UnregisterTemporaryFile(pending.cleanupSlot);
  pending.cleanupSlot = -1;
}

}  // namespace texshift
