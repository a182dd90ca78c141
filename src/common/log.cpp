#include "common/log.hpp"

#include <cstdio>

#include "common/quoted.hpp"

namespace texshift {
namespace {

// Per thread, so that runs on several threads of one process each keep
// their own log.
thread_local LogSink* sink = nullptr;

// The longest error line written: room for two long paths and a reason.
constexpr std::size_t kMostErrorLine = 1024;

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

void ErrorLine(const std::string& whole) {
  // A line built from a value nobody quoted (a library's message holding a
  // whole data URI, say) must still be one readable line.
  const std::string line = CappedLine(whole, kMostErrorLine);
  if (sink != nullptr) {
    if (sink->error != nullptr) *sink->error = line;
    return;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace texshift
