#include "common/input_file.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace texshift {
namespace {

// What a file of this mode is, for the reason given; null for regular files
// and directories, which have reasons of their own.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return S_ISREG(mode) || S_ISDIR(mode) ? nullptr : "of an unknown kind";
}

}  // namespace

void RequireRegularFile(const char* path) {
  // Told apart by stat, which opens nothing: opening a FIFO or device may
  // block or have effects of its own.
  struct stat st {};
  if (::stat(path, &st) != 0) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(std::string("cannot read: ") + std::strerror(EISDIR));
  if (const char* kind = KindOf(st.st_mode)) {
    throw std::runtime_error(std::string("not a regular file (") + kind + ")");
  }
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
  ::close(fd);
}

}  // namespace texshift
