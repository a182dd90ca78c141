#include "common/log.hpp"

#include <cstdio>

namespace texshift {

void LogLine(std::string_view label, std::string_view rest) {
  if (!label.empty()) std::fwrite(label.data(), 1, label.size(), stdout);
  if (!rest.empty()) std::fwrite(rest.data(), 1, rest.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace texshift
