#include "common/output_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace texshift {
namespace {

// Bytes gathered before they are handed to the kernel: the libraries write
// a few bytes at a time as often as whole rows.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

// Hands the buffer to the kernel at its position, whole: pwrite may write
// less than asked (a signal, a limit reached part way), so it is called
// until everything is written or it fails.
void Flush(OutputFile& out) {
  const char* data = out.buffer.data();
  std::size_t left = out.buffer.size();
  std::int64_t at = out.bufferStart;
  while (left > 0 && out.error == 0) {
    const ssize_t n = ::pwrite(out.fd, data, left, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.error = n < 0 ? errno : ENOSPC;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
    at += n;
  }
  out.buffer.clear();
}

}  // namespace

OutputFile::~OutputFile() {
  if (fd >= 0) ::close(fd);
}

void OpenOutput(const std::string& path, const std::string& name, OutputFile& out) {
  // Read and write: some writers read back what they wrote (TIFF); where
  // only writing is allowed, those writers find nothing to read.
  out.fd = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
  if (out.fd < 0 && errno == EACCES) out.fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out.fd < 0) throw std::runtime_error(std::string("cannot write: ") + std::strerror(errno));
  out.name = name;
  out.buffer.reserve(kBufferBytes);
}

void WriteOutput(OutputFile& out, const void* data, std::size_t size) {
  if (out.error != 0) {
    out.position += static_cast<std::int64_t>(size);
    return;
  }
  // A write that does not continue the buffer starts a new one.
  if (!out.buffer.empty() &&
      out.position != out.bufferStart + static_cast<std::int64_t>(out.buffer.size())) {
    Flush(out);
  }
  if (out.buffer.empty()) out.bufferStart = out.position;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const std::size_t room = kBufferBytes - out.buffer.size();
    const std::size_t n = std::min(room, size);
    out.buffer.insert(out.buffer.end(), bytes, bytes + n);
    bytes += n;
    size -= n;
    out.position += static_cast<std::int64_t>(n);
    if (out.buffer.size() == kBufferBytes) {
      Flush(out);
      out.bufferStart = out.position;
    }
  }
}

std::size_t ReadOutput(OutputFile& out, void* data, std::size_t size, std::int64_t offset) {
  Flush(out);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(out.fd, static_cast<char*>(data) + got, size - got,
                              static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::int64_t OutputSize(OutputFile& out) {
  Flush(out);
  struct stat st {};
  return ::fstat(out.fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

void FinishOutput(OutputFile& out) {
  Flush(out);
  if (out.error == 0 && ::fsync(out.fd) != 0) out.error = errno;
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0 && out.error == 0) out.error = errno;
  if (out.error != 0) {
    throw std::runtime_error(std::string("cannot write: ") + std::strerror(out.error));
  }
}

}  // namespace texshift
