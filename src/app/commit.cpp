#include "app/commit.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/signal_hold.hpp"
#include "common/temporary_files.hpp"

namespace texshift {
namespace {

namespace fs = std::filesystem;

std::string Reason(int err) { return std::strerror(err); }

// `path`'s folder as written ("." when it names none) and its last part.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
    return;
  }
  folder = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
}

// One destination of a commit: what stood there before, kept under a
// second name in the same folder until the commit is over.
struct Destination {
  std::string aside;     // the old file's second name; empty when there was none
  bool moved = false;    // the old file left its name for `aside` (no hard link)
  bool renamed = false;  // the new file is in place
};

// Keeps the file at `path`, if any, under a second name: a hard link, so the
// destination never stops existing; where the file system has none, the
// file is moved aside instead. Returns false with errno set on failure.
bool SetAside(const std::string& path, Destination& d) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = NameBeside(path, "old");
    if (::link(path.c_str(), aside.c_str()) == 0) {
      d.aside = aside;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != EXDEV) return false;
    // No hard links here (or none to this kind of file): move it aside.
    struct stat taken {};
    if (::lstat(aside.c_str(), &taken) == 0) continue;
    if (std::rename(path.c_str(), aside.c_str()) != 0) return false;
    d.aside = aside;
    d.moved = true;
    return true;
  }
  errno = EEXIST;
  return false;
}

// Undoes the first `count` destinations of a commit: each that lost its old
// file gets it back, and one that had none loses the new file. A linked
// aside name of a destination never replaced stays for DropAside (renaming
// it back onto the same file would do nothing, and leave it).
void PutBack(const std::vector<PendingFile*>& files, std::vector<Destination>& dest, std::size_t count) {
  for (std::size_t k = count; k-- > 0;) {
    Destination& d = dest[k];
    const std::string& path = files[k]->finalPath;
    if (!d.aside.empty() && (d.renamed || d.moved)) {
      if (std::rename(d.aside.c_str(), path.c_str()) == 0) d.aside.clear();
    } else if (d.aside.empty() && d.renamed) {
      ::unlink(path.c_str());
    }
    d.renamed = d.moved = false;
  }
}

// Removes the second names of old files still held.
void DropAside(std::vector<Destination>& dest) {
  for (Destination& d : dest) {
    if (!d.aside.empty()) ::unlink(d.aside.c_str());
    d.aside.clear();
  }
}

// Flushes the folders of the renamed files, so that the new names survive a
// crash of the system as well as the files' contents do.
void SyncFolders(const std::vector<PendingFile*>& files) {
  std::set<std::string> folders;
  for (const PendingFile* file : files) {
    std::string folder, name;
    SplitPath(file->finalPath, folder, name);
    folders.insert(folder);
  }
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
}

// The signal a test asks to arrive as a commit starts (see CommitAll).
int SignalAtCommit() {
  const char* text = std::getenv("TEXSHIFT_TEST_SIGNAL_AT_COMMIT");
  return text == nullptr ? 0 : std::atoi(text);
}

}  // namespace

std::string DestinationKey(const std::string& path) {
  std::string folder, name;
  SplitPath(path, folder, name);
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(fs::absolute(folder, error), error);
  if (error) canonical = fs::path(folder).lexically_normal();
  std::string key = canonical.string();
  if (key.empty() || key.back() != '/') key += '/';
  return key + name;
}

int FindDuplicateOutput(const std::vector<std::string>& outputs) {
  std::set<std::string> seen;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    if (!seen.insert(DestinationKey(outputs[k])).second) return static_cast<int>(k);
  }
  return -1;
}

void CheckDestination(const std::string& path, bool itself) {
  std::string folder, name;
  SplitPath(path, folder, name);
  struct stat st {};
  if (name.empty() || name == "." || name == "..") throw std::runtime_error("names a folder, not a file");
  if (::stat(folder.c_str(), &st) != 0) {
    throw std::runtime_error("cannot write into " + folder + ": " + Reason(errno));
  }
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error("cannot write into " + folder + ": " + Reason(ENOTDIR));
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    throw std::runtime_error("cannot write into " + folder + ": " + Reason(errno));
  }
  if (itself && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw std::runtime_error("cannot replace the output file: " + Reason(EISDIR));
  }
}

void CommitAll(const std::vector<PendingFile*>& files, std::size_t& failed) {
  failed = 0;
  std::vector<Destination> dest(files.size());
  SignalHold hold;
  if (const int signal = SignalAtCommit()) ::raise(signal);
  for (std::size_t k = 0; k < files.size(); ++k) {
    PendingFile& file = *files[k];
    EndWriting(file);
    if (HeldSignal() != 0) break;
    int err = 0;
    if (!SetAside(file.finalPath, dest[k])) {
      err = errno;
    } else if (std::rename(file.tempPath.c_str(), file.finalPath.c_str()) != 0) {
      err = errno;
    }
    if (err != 0) {
      // Destination k still holds its old file, or has it back from aside.
      PutBack(files, dest, k + 1);
      DropAside(dest);
      failed = k;
      throw std::runtime_error("cannot replace the output file: " + Reason(err));
    }
    dest[k].renamed = true;
  }
  if (HeldSignal() != 0) {
    // Stopped: every destination as it was; the hold's end delivers the signal.
    PutBack(files, dest, files.size());
    DropAside(dest);
    return;
  }
  for (PendingFile* file : files) {
    file->committed = true;
    UnregisterTemporaryFile(file->cleanupSlot);
    file->cleanupSlot = -1;
  }
  DropAside(dest);
  SyncFolders(files);
}

}  // namespace texshift
