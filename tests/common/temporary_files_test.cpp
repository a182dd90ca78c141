// The registry of files being written: a stop removes every one of them,
// however many a run holds at once (a tile run may write thousands).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/temporary_files.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ListDir;
using testing::TempDir;

// Registers `count` files in `dir`, gives back every third one (as a commit
// does, after removing or renaming it), then stops as a signal handler would.
// Runs in a child process: after a stop no file can be registered any more.
void RegisterAndStop(const std::string& dir, int count) {
  for (int k = 0; k < count; ++k) {
    const std::string path = dir + "/.out" + std::to_string(k) + ".tmp";
    int slot = -1;
    const int fd = CreateTemporaryFile(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666, slot);
    if (fd < 0 || slot < 0) _exit(2);
    ::close(fd);
    if (k % 3 == 0) {
      ::unlink(path.c_str());
      UnregisterTemporaryFile(slot);
    }
  }
  RemoveTemporaryFiles();
  _exit(0);
}

TEST(TemporaryFiles, AStopRemovesEveryRegisteredFile) {
  for (const int count : {1, 300, 6500}) {
    TempDir dir;
    EXPECT_EXIT(RegisterAndStop(dir.path, count), ::testing::ExitedWithCode(0), "") << count;
    EXPECT_TRUE(ListDir(dir.path).empty()) << count << " files: " << ListDir(dir.path).size() << " left";
  }
}

}  // namespace
}  // namespace texshift
