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
  if (!committed && !tempPath.empty()) ::unlink(tempPath.c_str());
  UnregisterTemporaryFile(cleanupSlot);
}

void EndWriting(PendingFile& pending) {
  if (pending.handle >= 0) ::close(pending.handle);
  pending.handle = -1;
  pending.writePath.clear();
}

void BeginReplacement(const std::string& finalPath, PendingFile& pending) {
  const std::size_t slash = finalPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  // Keep the temporary name within the usual 255-byte limit on names.
  if (base.size() > 200) base.resize(200);

  // Created with O_EXCL under a fresh random name: the kernel applies the
  // process's umask to the mode, as for any new file, and no two writers
  // (threads or processes) can share a temporary file.
  static thread_local std::mt19937_64 names{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp-%012llx",
                  static_cast<unsigned long long>(names() & 0xffffffffffffULL));
    const std::string candidate = dir + "." + base + suffix;
    // A fresh random name is nobody else's.
    int slot = -1;
    const int fd = CreateTemporaryFile(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666, slot);
    if (fd >= 0) {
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
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("cannot create the output file: " + SystemReason(errno));
}

void CommitReplacement(PendingFile& pending) {
  EndWriting(pending);
  if (std::rename(pending.tempPath.c_str(), pending.finalPath.c_str()) != 0) {
    throw std::runtime_error("cannot replace the output file: " + SystemReason(errno));
  }
  pending.committed = true;
  UnregisterTemporaryFile(pending.cleanupSlot);
  pending.cleanupSlot = -1;
}

}  // namespace texshift
