/*
 * Reduces failure text to one line for the error report, and tells regular files from other paths.
 */
#include "app/step.hpp"

#include <cstdio>

#include <sys/stat.h>

#include "common/log.hpp"

namespace texshift {

std::string OneLine(const std::string& text) {
  std::string line;
  bool pendingSpace = false;
  for (const char c : text) {
    // Without the cast, UTF-8 bytes would be negative where char is signed and be dropped as
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      pendingSpace = !line.empty();
      continue;
    }
    // The space waits for a next printable character, so trailing controls add none; "a\n\n b"
    // gives "a b".
    if (pendingSpace && c != ' ') line += ' ';
    pendingSpace = false;
    line += c;
  }
  return line;
}

std::string ReasonOf(const char* what) {
  const std::string reason = OneLine(what);
  return reason.empty() ? "unknown failure" : reason;
}

void ReportFailure(const StepFailure& failure) {
  // Only the subject is cleaned here; the reason must already be one line.
  ErrorLine("texshift: error: " + OneLine(failure.subject) + ": " + failure.reason);
}

bool IsRegularFile(const char* path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts; a failed stat gives false.
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace texshift
