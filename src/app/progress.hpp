#pragma once
#include <cstdint>

namespace texshift {

// A one-line progress bar on standard error: the share of the work done and
// the time since it started, redrawn in place.
struct ProgressBar {
  bool shown = false;   // false: every call does nothing
  double start = 0.0;   // steady-clock seconds at StartProgress
  double drawnAt = -1.0;  // when the line was last drawn; < 0: not yet
};

// Starts timing; draws nothing yet. `shown` false makes the bar silent.
void StartProgress(ProgressBar& bar, bool shown);

// Redraws the line for `done` of `total` (0 ≤ done ≤ total), at most ten
// times a second except for the last step. Main thread only.
void ShowProgress(ProgressBar& bar, std::int64_t done, std::int64_t total);

// Ends the bar's line, if one was drawn, so what follows starts on a line of
// its own. Safe to call more than once.
void EndProgress(ProgressBar& bar);

}  // namespace texshift
