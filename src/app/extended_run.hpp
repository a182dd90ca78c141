#pragma once
#include "app/options.hpp"

namespace texshift {

// The extended form's run, on checked options: checks every map's file name
// for a known format, loads both meshes and every map (in order, each with
// its log lines), carries the maps to the target layout, pads them, and
// writes every output (and the coverage mask, if asked for), each to a
// temporary file beside its path; the outputs are put in place together only
// once all are written, so a failed run leaves none. Prints the step log on standard output and the
// progress bar, if asked for, on standard error. Returns 0 on success, or 1
// after a failing step, reported as in the classic form.
int RunExtended(const Options& options);

}  // namespace texshift
