#pragma once
// Warnings on results that cannot be right: each one line
// "texshift: warning: <file>: <what>" on standard error, printed as it comes
// and kept in the run's list; under --strict the first one fails the run
// instead (a StepFailure on that file, so nothing is put in place).
#include <string>
#include <vector>

#include "app/run_figures.hpp"

namespace texshift {

// The warnings of one run.
struct RunWarnings {
  bool strict = false;
  std::vector<std::string> lines;  // each without "texshift: warning: " and its newline
};

// Makes `warnings` the calling thread's run's list while it lives (null:
// none); the one before is put back after.
struct WarningScope {
  explicit WarningScope(RunWarnings* warnings);
  ~WarningScope();
  WarningScope(const WarningScope&) = delete;
  WarningScope& operator=(const WarningScope&) = delete;
  RunWarnings* before;
};

// Every warning of a run goes through here: with a run's list on the calling
// thread, adds "<file>: <what>" to it and prints the line (on standard error
// after flushing standard output, or to the thread's LogSink's warning
// receiver), or under --strict throws StepFailure{file, what}; without
// one, only prints. `file` is quoted as error lines quote it.
void Warn(const std::string& file, const std::string& what);

// The warnings the figures call for, through Warn: for `output` (just
// written), nothing reached, a reached share under half of the target's UV
// texels, a 95th percentile distance over 1 % of the source's diagonal and
// a single colour from an input of many.
void WarnOnOutput(const OutputFigures& output, const RunFigures& figures);

// The warning on meshes whose bounding boxes, and the square roots of
// their surface areas, both differ by more than a factor of 2 (on the
// target's file): meshes in other units.
void WarnOnMeshes(const RunFigures& figures);

}  // namespace texshift
