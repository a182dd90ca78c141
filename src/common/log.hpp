#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace texshift {

// Writes one step-log line on standard output: `label` followed directly by
// `rest`, a newline, and a flush, so the line is visible as soon as the step
// reaches it; or, while the calling thread has a LogSink, hands the line to
// it instead. Main thread only (or the thread that runs the steps).
void LogLine(std::string_view label, std::string_view rest = {});

// Where the step log and the error line of the runs on one thread go instead
// of standard output and standard error, for programs that run the tool's
// steps on a caller's behalf (the Python module). `line` receives each log
// line without its newline (empty: the log is dropped); `error`, if set,
// receives the error line without its newline.
struct LogSink {
  std::function<void(std::string_view)> line;
  std::string* error = nullptr;
};

// Sends the calling thread's log and error line to `sink` (which must
// outlive its use; null: back to standard output and standard error).
// Returns the sink in place before.
LogSink* RedirectLog(LogSink* sink);

// Writes `line` (one whole line, without its newline) on standard error
// after flushing standard output, or stores it in the calling thread's
// sink's `error`.
void ErrorLine(const std::string& line);

}  // namespace texshift
