/*
 * Gives a harness process its scratch file and a quiet standard output. ScratchPath creates an
 * empty file with a unique name and records it; WriteScratch can then refill it for each input,
 * and an exit handler unlinks the recorded names. A failed system call here ends in a message on
 * standard error and an abort.
 */
#include "fuzz_scratch.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace texshift::fuzz {
namespace {

std::vector<std::string>& ScratchFiles() {
  static std::vector<std::string> files;
  return files;
}

void RemoveScratchFiles() {
  for (const std::string& f : ScratchFiles()) ::unlink(f.c_str());
}

}  // namespace

void SilenceStdout() {
  std::fflush(stdout);
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::dup2(fd, 1) < 0) {
    std::perror("cannot silence standard output");
    std::abort();
  }
  ::close(fd);
}

std::string ScratchPath(const char* extension) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/texshift-fuzz-XXXXXX." + extension;
  // mkstemps must know how much follows the six X's: for "obj", three letters and the dot make 4.
  const int suffix = static_cast<int>(std::string(extension).size()) + 1;
  const int fd = ::mkstemps(templ.data(), suffix);
  if (fd < 0) {
    std::perror("cannot create the scratch file");
    std::abort();
  }
  ::close(fd);
  // Asking for the list first also constructs it before the handler is registered, so at exit the
  // handler runs while the list still exists.
  if (ScratchFiles().empty()) std::atexit(RemoveScratchFiles);
  ScratchFiles().push_back(templ);
  return templ;
}

}  // namespace texshift::fuzz

namespace texshift::fuzz {

void WriteScratch(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  const bool written = f && (size == 0 || std::fwrite(data, 1, size, f) == size);
  if (!f || std::fclose(f) != 0 || !written) {
    std::perror("cannot write the scratch file");
    std::abort();
  }
}

}  // namespace texshift::fuzz
