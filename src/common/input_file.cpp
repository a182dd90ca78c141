#include "common/input_file.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace texshift {

void CheckInputFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  const int statErr = errno;
  ::close(fd);
  if (!statted) throw std::runtime_error(std::string("cannot read: ") + std::strerror(statErr));
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(std::string("cannot read: ") + std::strerror(EISDIR));
}

}  // namespace texshift
