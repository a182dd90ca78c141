#pragma once
#include <string_view>

namespace texshift {

// Writes one step-log line on standard output: `label` followed directly by
// `rest`, a newline, and a flush, so the line is visible as soon as the step
// reaches it. Main thread only.
void LogLine(std::string_view label, std::string_view rest = {});

}  // namespace texshift
