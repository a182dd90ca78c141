#pragma once

namespace texshift {

// Checks, before a library is handed `path` to read, that it names a regular
// file (after following links) that can be opened for reading. Nothing is
// read, and a FIFO or device is never opened: a FIFO would block the run and
// /dev/zero would never end. Throws std::runtime_error with a one-line reason
// when the check fails: "cannot open: <system's reason>" (missing, no
// permission, a dangling link), "cannot read: Is a directory", or "not a
// regular file (a FIFO)" and the like for devices and sockets.
void RequireRegularFile(const char* path);

}  // namespace texshift
