#pragma once

namespace texshift {

// libpng reports a fatal error by calling the error handler its caller
// installed and then, if that handler returns, printing "libpng error: ..."
// on standard error before it unwinds. OpenImageIO's PNG handlers record the
// message and return, so every damaged PNG would leave a stray line on
// standard error beside the tool's own report. This file's definition of
// png_set_error_fn, which takes precedence over libpng's own (the executable
// is searched first), installs a handler that calls the one asked for and
// then unwinds as libpng would, without printing.
//
// Does nothing itself: calling it from the code that reads and writes
// images makes sure the replacement is linked into every program that does.
void QuietLibpngErrors();

}  // namespace texshift
