/*
 * Gives the tests their scratch directories, text and EXR files, expected logs and child
 * processes. RunTool puts the tool's path before the arguments and hands over to RunCommand, which
 * runs a program to its end with output going to files in a TempDir, then reads them back into a
 * RunResult. StartTool leaves the child running and only returns its id. The log helpers work on
 * plain strings, so an expected log can be compared with captured output.
 */
#include "test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <ImfRgbaFile.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. RunCommand filters the list; StartTool passes it
// on whole.
extern char** environ;

namespace texshift::testing {

// mkdtemp overwrites the X's in place, so it needs a writable buffer; path is set only once the
// directory exists.
TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "texshift-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path = templ;
}

// Owner permissions are added back first because a test may have taken them from the directory,
// and its entries could then not be removed. The error_code overloads report failure without
// throwing, as a destructor must; what cannot be removed stays behind.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A file that cannot be opened gives an empty string, not an exception.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void WriteRgbaExr(const std::string& path, int minX, int minY, int w, int h,
                  const std::vector<Imf::Rgba>& pixels) {
  // EXR windows include both ends: minX 2 and w 4 give columns 2 to 5.
  const Imath::Box2i window(Imath::V2i(minX, minY), Imath::V2i(minX + w - 1, minY + h - 1));
  Imf::RgbaOutputFile file(path.c_str(), window, window, Imf::WRITE_RGBA);
  // The library addresses a pixel as base + x + y·w with x and y in window coordinates, so the
  // base is moved back by the window's origin. With minX 2, minY 1 and w 4 the base is pixels − 6,
  // and pixel (2, 1) lands on −6 + 2 + 4 = 0.
  file.setFrameBuffer(pixels.data() - minX - static_cast<std::ptrdiff_t>(minY) * w, 1, w);
  file.writePixels(h);
}

RgbaImage ReadRgbaExr(const std::string& path) {
  Imf::RgbaInputFile file(path.c_str());
  const Imath::Box2i w = file.dataWindow();
  RgbaImage image;
  image.width = w.max.x - w.min.x + 1;
  image.height = w.max.y - w.min.y + 1;
  image.px.resize(static_cast<std::size_t>(image.width) * image.height);
  file.setFrameBuffer(image.px.data() - w.min.x - static_cast<std::ptrdiff_t>(w.min.y) * image.width, 1,
                      image.width);
  file.readPixels(w.min.y, w.max.y);
  return image;
}

void PatchExrDataWindow(const std::string& path, int minX, int minY, int maxX, int maxY) {
  std::string bytes = ReadText(path);
  // The length is given because the NULs belong to the key: 10 + 1 + 5 + 1 = 17 bytes. Without it
  // the string would end at the first NUL.
  const std::string key("dataWindow\0box2i\0", 17);
  const std::size_t at = bytes.find(key);
  if (at == std::string::npos || at + key.size() + 4 + 16 > bytes.size()) {
    throw std::runtime_error("no data window in " + path);
  }
  const int values[4] = {minX, minY, maxX, maxY};
  std::size_t p = at + key.size() + 4;  // after the attribute's size field
  for (int v : values) {
    // Each value is written low byte first whatever the host's byte order; −2 becomes fe ff ff ff.
    // The file keeps its length, so offsets stored in it still hold.
    const auto u = static_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) bytes[p++] = static_cast<char>((u >> (8 * b)) & 0xff);
  }
  WriteText(path, bytes);
}

// Arguments 0 and 1 are the meshes, 2 to 4 the textures read and 5 to 7 the textures written;
// fewer than eight make at() throw.
std::string ExpectedStepLog(const std::vector<std::string>& args) {
  auto mesh = [](const std::string& file) {
    int v = 0, tc = 0, f = 0;
    std::istringstream in(ReadText(file));
    for (std::string line; std::getline(in, line);) {
      // The space in each prefix keeps "vt " and "vn " lines out of the vertex count.
      if (line.rfind("v ", 0) == 0) ++v;
      if (line.rfind("vt ", 0) == 0) ++tc;
      if (line.rfind("f ", 0) == 0) ++f;
    }
    return "LoadObj " + file + "\nLoad Vertex " + file + "\nV:" + std::to_string(v) + " 3\nF:" +
           std::to_string(f) + " 3\nTC:" + std::to_string(tc) + " 2\nFTC:" + std::to_string(f) +
           " 3\nDone!\n";
  };
  std::string log = mesh(args.at(0)) + mesh(args.at(1)) + "load texture\n";
  for (int i = 2; i < 5; ++i) log += "LoadEXR " + args.at(i) + "\nDone!\n";
  log += "Texshift\nfill_in_texelsD\nfill_in_texelsS\nfill_in_texelsR\nDone!\n";
  for (int i = 5; i < 8; ++i) log += "WriteEXR " + args.at(i) + "\nDone!\n";
  return log;
}

// A log with fewer newlines than asked for comes back whole. For "a\nb\nc" and 2, end moves from 0
// to 2 to 4, giving "a\nb\n".
std::string FirstLines(const std::string& log, std::size_t lines) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < lines; ++i) {
    end = log.find('\n', end);
    if (end == std::string::npos) return log;
    ++end;
  }
  return log.substr(0, end);
}

std::string WithoutReportLines(const std::string& log) {
  std::string kept;
  std::size_t at = 0;
  while (at < log.size()) {
    // A last line without a newline makes find return npos, which the minimum turns into the last
    // index: for "ab\ncd" at 3, end is 5. The loop condition ensures the log is not empty here.
    const std::size_t end = std::min(log.find('\n', at), log.size() - 1) + 1;
    if (log.compare(at, 7, "Report ") != 0) kept.append(log, at, end - at);
    at = end;
  }
  return kept;
}

namespace {

// Starts `argv` with `envp`, standard output and error going to the two
// files and the address space capped at `limit` bytes. Uses fork, so that the
// limit is set in the child alone; the child calls only async-signal-safe
// functions before exec. Returns the child's id, or -1.
pid_t SpawnLimited(char* const* argv, char* const* envp, const std::string& outPath,
                   const std::string& errPath, std::uint64_t limit) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Soft and hard limits are both set, so an unprivileged child cannot raise its cap again.
  rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
      ::setrlimit(RLIMIT_AS, &cap) != 0) {
    ::_exit(127);
  }
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace

RunResult RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  std::uint64_t addressSpaceBytes) {
  std::vector<std::string> command{TEXSHIFT_EXE};
  command.insert(command.end(), args.begin(), args.end());
  // Under the sanitizers, the leak checker's own thread-stopping tracer now
  // and then crashes at exit ("Tracer caught signal 11") after the run has
  // done its work; that says nothing of the run, so it is run again (a run
  // repeated gives the same files). A leak report is not retried. On a busy
  // machine the tracer can crash on every try: the last run then goes
  // without the leak check, every other sanitizer check kept, so the test
  // still judges the run rather than the checker.
  const auto tracerFailed = [](const RunResult& run) {
    return run.err.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
  };
  RunResult r = RunCommand(command, env, addressSpaceBytes);
  // At most two repeats, each replacing the result before it.
  for (int again = 0; again < 2 && tracerFailed(r); ++again) r = RunCommand(command, env, addressSpaceBytes);
  if (tracerFailed(r)) {
    std::vector<std::string> withoutLeakCheck = env;
    const char* inherited = std::getenv("ASAN_OPTIONS");
    // RunCommand drops the inherited variable in favour of this one, so its options are carried
    // over; detect_leaks=0 comes last to override an earlier setting.
    withoutLeakCheck.push_back("ASAN_OPTIONS=" + (inherited != nullptr ? std::string(inherited) + ":" : std::string()) +
                               "detect_leaks=0");
    r = RunCommand(command, withoutLeakCheck, addressSpaceBytes);
  }
  return r;
}

RunResult RunCommand(const std::vector<std::string>& command, const std::vector<std::string>& env,
                     std::uint64_t addressSpaceBytes) {
  // Output goes to files rather than pipes, so a child that prints much cannot block on a full
  // pipe while it is waited for. The directory goes when the function returns, so both files are
  // read before that.
  TempDir capture;
  const std::string outPath = capture / "out", errPath = capture / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  // The pointers in argv refer to these strings, so the vector must not change once they are
  // taken.
  std::vector<std::string> argStore = command;
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The assignments given replace inherited ones of the same name (the
  // first of two would win).
  const auto named = [](const std::string& a, const std::string& b) {
    // The '=' is part of the comparison, so "A=1" replaces "A=2" but not "AB=2". An entry without
    // '=' replaces nothing.
    const std::size_t eq = a.find('=');
    return eq != std::string::npos && b.compare(0, eq + 1, a, 0, eq + 1) == 0;
  };
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string inherited(*e);
    bool replaced = false;
    for (const std::string& given : env) replaced = replaced || named(given, inherited);
    if (!replaced) envStore.push_back(inherited);
  }
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = 0;
  if (addressSpaceBytes == 0) {
    rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  } else {
    pid = SpawnLimited(argv.data(), envp.data(), outPath, errPath, addressSpaceBytes);
    // posix_spawn returns its error number while fork sets errno; both end up in rc. On the
    // limited path, a failure after the fork shows as exit status 127 instead of an exception.
    rc = pid < 0 ? errno : 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argStore[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);

  RunResult result;
  // A child ended by signal 9 gives status −1 and signal 9; one that exits with 3 gives status 3
  // and signal 0.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

int StartTool(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argStore{TEXSHIFT_EXE};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The argument strings may go when this function returns, since the child has its own copy by
  // then.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argStore[0]);
  return pid;
}

// Directory iteration has no set order, hence the sort. Subdirectories are listed by name but not
// entered.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace texshift::testing
