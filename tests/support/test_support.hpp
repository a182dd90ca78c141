#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <ImfRgba.h>

namespace texshift::testing {

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it when the record is destroyed.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);

// `text` written `times` times one after another.
std::string Repeat(const std::string& text, int times);

// The bytes of a string literal, NULs inside it included (the literal's
// closing NUL left out).
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}
bool FileExists(const std::string& path);

// Writes an RGBA half EXR whose data window spans (minX, minY) to
// (minX + w - 1, minY + h - 1); pixel (x, y) of the window is pixels[x + y·w].
void WriteRgbaExr(const std::string& path, int minX, int minY, int w, int h,
                  const std::vector<Imf::Rgba>& pixels);

// An EXR file's size and RGBA pixels, row by row from its data window's top.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<Imf::Rgba> px;  // width × height
};

// Reads the EXR file `path` through the RGBA reader. Throws as that reader does.
RgbaImage ReadRgbaExr(const std::string& path);

// Overwrites the data window recorded in the header of the EXR file `path`
// (its "dataWindow" box2i attribute) with (minX, minY)-(maxX, maxY), leaving
// every other byte alone. Throws std::runtime_error if the attribute is not
// found.
void PatchExrDataWindow(const std::string& path, int minX, int minY, int maxX, int maxY);

// The tool's complete step log for a successful run with `args` (the eight
// arguments). Mesh sizes are counted from the OBJ files' "v ", "vt " and
// "f " lines, so both meshes must be single-shape triangle files.
std::string ExpectedStepLog(const std::vector<std::string>& args);

// The first `lines` lines of `log`, each with its newline.
std::string FirstLines(const std::string& log, std::size_t lines);

// An extended run's step log without the lines of figures that end it
// ("Report <file>: ..."), for checks of the steps' lines alone.
std::string WithoutReportLines(const std::string& log);

// Result of running the texshift executable.
struct RunResult {
  int status = -1;  // exit status (0-255), or -1 if it did not exit normally
  int signal = 0;   // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// Runs the texshift executable with `args` (no shell involved) and the extra
// environment assignments `env` ("NAME=value", each replacing an inherited
// one of the same name). A non-zero
// `addressSpaceBytes` caps the child's virtual memory (RLIMIT_AS) so that
// large allocations fail in it.
RunResult RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  std::uint64_t addressSpaceBytes = 0);

// RunTool for any program: command[0] is its path, the rest its arguments.
RunResult RunCommand(const std::vector<std::string>& command, const std::vector<std::string>& env = {},
                     std::uint64_t addressSpaceBytes = 0);

// Starts the texshift executable with `args`, its standard output and error
// discarded, and returns at once with its process id (for tests that signal a
// run); the caller waits for it. Throws std::runtime_error if it cannot start.
int StartTool(const std::vector<std::string>& args);

// Files of the tool's directory listing, sorted; for "nothing was created" checks.
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace texshift::testing
