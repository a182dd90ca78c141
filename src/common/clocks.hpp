#pragma once
#include <chrono>
#include <ctime>

namespace texshift {

// A moment, by the wall clock and by the process's CPU clock, in seconds;
// phases are timed as the difference of two of them.
struct Clocks {
  double wall, cpu;
};

inline Clocks Now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
          static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec)};
}

}  // namespace texshift
