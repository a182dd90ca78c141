#include "texture/replace_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace texshift {
namespace {

std::string SystemReason(int err) { return std::strerror(err); }

}  // namespace

PendingFile::~PendingFile() {
  if (!committed && !tempPath.empty()) ::unlink(tempPath.c_str());
}

void BeginReplacement(const std::string& finalPath, PendingFile& pending) {
  const std::size_t slash = finalPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  std::string templ = dir + "." + base + ".tmp-XXXXXX";

  const int fd = ::mkstemp(templ.data());
  if (fd < 0) {
    throw std::runtime_error("cannot create the output file: " + SystemReason(errno));
  }
  pending.finalPath = finalPath;
  pending.tempPath = templ;
  // mkstemp makes the file private; give it the mode any new file would have.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
}

void CommitReplacement(PendingFile& pending) {
  if (std::rename(pending.tempPath.c_str(), pending.finalPath.c_str()) != 0) {
    throw std::runtime_error("cannot replace the output file: " + SystemReason(errno));
  }
  pending.committed = true;
}

}  // namespace texshift
