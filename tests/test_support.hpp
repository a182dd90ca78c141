#pragma once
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
bool FileExists(const std::string& path);

// Writes an RGBA half EXR whose data window spans (minX, minY) to
// (minX + w - 1, minY + h - 1); pixel (x, y) of the window is pixels[x + y·w].
void WriteRgbaExr(const std::string& path, int minX, int minY, int w, int h,
                  const std::vector<Imf::Rgba>& pixels);

// Result of running the texshift executable.
struct RunResult {
  int status = -1;  // exit status (0-255), or -1 if it did not exit normally
  std::string out;
  std::string err;
};

// Runs the texshift executable with `args` (no shell involved) and the extra
// environment assignments `env` ("NAME=value").
RunResult RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// Files of the tool's directory listing, sorted; for "nothing was created" checks.
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace texshift::testing
