/*
 * Gives tests temporary directories, text and EXR files, and a way to run the executable and
 * inspect the result. RunTool ties these together: it captures the child's streams in files inside
 * a TempDir, waits for the child to end, and reads the files back before the directory is removed.
 */
#include "test_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <ImfRgbaFile.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace texshift::testing {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "texshift-test-XXXXXX").string();
  // The call fills in the X's inside templ's own buffer, so `path` can be set only after it
  // succeeds.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restores the owner's rights on the top directory in case a test removed them; errors go to
  // `ec`, so cleanup does not throw.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void WriteRgbaExr(const std::string& path, int minX, int minY, int w, int h,
                  const std::vector<Imf::Rgba>& pixels) {
  const Imath::Box2i window(Imath::V2i(minX, minY), Imath::V2i(minX + w - 1, minY + h - 1));
  Imf::RgbaOutputFile file(path.c_str(), window, window, Imf::WRITE_RGBA);
  // Shifts the base so that window coordinates index the vector: with minX -1, minY 0 and w 3, the
  // base is pixels + 1 and pixel (-1, 0) is pixels[0].
  file.setFrameBuffer(pixels.data() - minX - static_cast<std::ptrdiff_t>(minY) * w, 1, w);
  file.writePixels(h);
}

RunResult RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  TempDir capture;
  const std::string outPath = capture / "out", errPath = capture / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argStore{TEXSHIFT_EXE};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv borrows the strings' buffers, so argStore must not change from here until the child has
  // started.
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  // The extra assignments are added to the inherited environment, not put in its place.
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argStore[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);

  RunResult result;
  // A child ended by a signal has no exit code and is reported as -1.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted because the iterator's order is unspecified; entries of subdirectories are not visited.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace texshift::testing
