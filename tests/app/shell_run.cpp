/*
 * Runs a bash script through posix_spawn with its output and error sent to files in a temporary
 * directory, which are read back only after bash has ended, so no amount of output can stall it as
 * a full pipe would.
 */
#include "app/shell_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

#include "test_support.hpp"

extern char** environ;

namespace texshift::testing {

ShellResult RunShell(const std::string& script) {
  TempDir capture;
  const std::string outPath = capture / "out", errPath = capture / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Quoted keeps a path with spaces or quotes intact as the value of T.
  std::string full = "T=" + Quoted({TEXSHIFT_EXE}) + "\n" + script;
  std::string bash = "/bin/bash", dashC = "-c";
  char* argv[] = {bash.data(), dashC.data(), full.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start bash");
  ShellResult result;
  ::waitpid(pid, &result.wait, 0);
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

std::string Quoted(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) {
    if (!text.empty()) text += ' ';
    text += '\'';
    // Bash has no escape inside single quotes, so a quote closes the string, adds \' and reopens
    // it: it's becomes 'it'\''s'.
    for (const char c : a) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += '\'';
  }
  return text;
}

}  // namespace texshift::testing
