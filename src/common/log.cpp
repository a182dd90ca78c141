#include "common/log.hpp"

#include <cstdio>

namespace texshift {
namespace {

// Per thread, so that runs on several threads of one process each keep
// their own log.
thread_local LogSink* sink = nullptr;

}  // namespace

void LogLine(std::string_view label, std::string_view rest) {
  if (sink != nullptr) {
    if (sink->line) sink->line(std::string(label).append(rest));
    return;
  }
  if (!label.empty()) std::fwrite(label.data(), 1, label.size(), stdout);
  if (!rest.empty()) std::fwrite(rest.data(), 1, rest.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

LogSink* RedirectLog(LogSink* to) {
  LogSink* const before = sink;
  sink = to;
  return before;
}

void ErrorLine(const std::string& line) {
  if (sink != nullptr) {
    if (sink->error != nullptr) *sink->error = line;
    return;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace texshift
