/*
 * Helpers for end-to-end tests of the tool: running it through bash, interrupting it in the middle
 * of writing, and sharing one generated example case across a suite.
 */
#include "app/app_support.hpp"

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>

#include "example/example.hpp"

namespace texshift::testing {

RunResult RunShell(const std::string& script) {
  return RunCommand({"/bin/bash", "-c", "T=" + Quoted({TEXSHIFT_EXE}) + "\n" + script});
}

std::string Quoted(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) {
    if (!text.empty()) text += ' ';
    text += '\'';
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and reopens: it's becomes 'it'\''s'.
    for (const char c : a) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += '\'';
  }
  return text;
}

int StopWhileWriting(const std::vector<std::string>& args, const std::string& outDir, int signal) {
  const int pid = StartTool(args);
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& name : ListDir(outDir)) seen = seen || name.find(".tmp-") != std::string::npos;
    // The short pause keeps polling frequent enough to catch a temporary file that exists only
    // briefly.
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Without a sighting no signal is sent, and the wait below lasts until the tool ends by itself.
  if (seen) ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seen ? status : -1;
}

TempDir* SmallCase::dir_ = nullptr;

void SmallCase::SetUpTestSuite() {
  dir_ = new TempDir;
  example::WriteCase(dir_->path, example::Pair::Retriangulated, 2000, 64, false);
}

void SmallCase::TearDownTestSuite() {
  delete dir_;
  dir_ = nullptr;
}

}  // namespace texshift::testing
