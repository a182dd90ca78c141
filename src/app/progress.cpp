/*
 * Draws a progress bar on standard error by rewriting one line after a carriage return; drawnAt,
 * negative until the first draw, drives both the throttling and the closing newline.
 */
#include "app/progress.hpp"

#include <chrono>
#include <cstdio>

namespace texshift {
namespace {

constexpr int kBarWidth = 30;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void StartProgress(ProgressBar& bar, bool shown) {
  bar.shown = shown;
  bar.start = Now();
  bar.drawnAt = -1.0;
}

void ShowProgress(ProgressBar& bar, std::int64_t done, std::int64_t total) {
  if (!bar.shown) return;
  const double now = Now();
  // A call with done equal to total skips the time limit, so the bar can end at 100%.
  if (bar.drawnAt >= 0.0 && now - bar.drawnAt < 0.1 && done < total) return;
  bar.drawnAt = now;
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  // Truncation keeps the last cell empty until the end: 59 of 60 gives 29 cells and 98%.
  const int filled = static_cast<int>(share * kBarWidth);
  char cells[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) cells[i] = i < filled ? '#' : '-';
  cells[kBarWidth] = '\0';
  std::fprintf(stderr, "\rtexshift [%s] %3d%% %7.1f s", cells, static_cast<int>(share * 100.0),
               now - bar.start);
  std::fflush(stderr);
}

void EndProgress(ProgressBar& bar) {
  if (bar.shown && bar.drawnAt >= 0.0) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  // After this reset a repeated call prints no second newline, and ShowProgress stays silent until
  // StartProgress runs again.
  bar.drawnAt = -1.0;
  bar.shown = false;
}

}  // namespace texshift
