// Replays the inputs the fuzz harnesses once failed on (tests/fuzz/regressions,
// one directory per format), in the ordinary test builds: through the
// harnesses' own loading code, and (OBJ and EXR inputs) through the tool,
// which must either carry the file through or refuse it with one error line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "example/example.hpp"
#include "fuzz/fuzz_input.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ReadText;
using testing::TempDir;

std::vector<std::string> Regressions(const char* format) {
  std::vector<std::string> files;
  const std::filesystem::path dir = std::filesystem::path(TEXSHIFT_FUZZ_REGRESSIONS) / format;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzRegressions, HarnessLoadersSurviveEveryKeptInput) {
  TempDir scratch;
  for (const char* format : {"obj", "exr", "image", "gltf", "assimp"}) {
    for (const std::string& file : Regressions(format)) {
      SCOPED_TRACE(file);
      const std::string bytes = ReadText(file);
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      if (std::string(format) == "obj") {
        fuzz::LoadObjBytes(scratch / "input.obj", data, bytes.size());
      } else if (std::string(format) == "exr") {
        fuzz::LoadExrBytes(scratch / "input.exr", data, bytes.size());
      } else if (std::string(format) == "gltf" || std::string(format) == "assimp") {
        // The first byte picks the form, as in the mesh harnesses.
        static const char* const forms[2][2] = {{"gltf", "glb"}, {"ply", "fbx"}};
        const char* extension = bytes.empty() ? "" : forms[format[0] == 'a'][data[0] % 2];
        if (!bytes.empty()) fuzz::LoadMeshBytes(scratch / (std::string("input.") + extension), data + 1, bytes.size() - 1);
      } else if (!bytes.empty()) {
        // The first byte picks the format, as in the image harness.
        const char* extension = fuzz::kImageExtensions[data[0] % fuzz::kImageFormatCount];
        fuzz::LoadImageBytes(scratch / (std::string("input.") + extension), data + 1, bytes.size() - 1);
      }
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
  }
}

TEST(FuzzRegressions, ToolFinishesOrRefusesEachKeptInputInOneLine) {
  TempDir in;
  example::WriteCase(in.path, example::Pair::SameGeometry, 100, 8, false);
  for (const char* format : {"obj", "exr"}) {
    // OBJ inputs stand in for the source mesh, EXR inputs for the first texture.
    const int slot = std::string(format) == "obj" ? 0 : 2;
    for (const std::string& file : Regressions(format)) {
      SCOPED_TRACE(file);
      TempDir out;
      std::vector<std::string> args = {in / "source.obj", in / "target.obj", in / "D.exr",
                                       in / "S.exr",      in / "R.exr",      out / "Do.exr",
                                       out / "So.exr",    out / "Ro.exr"};
      args[slot] = file;
      const auto r = testing::RunTool(args);
      if (r.status == 0) {
        // Nothing but the warning that objects after the first are left out.
        EXPECT_TRUE(r.err.empty() || r.err.rfind("texshift: warning: " + file + ": ", 0) == 0) << r.err;
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind("texshift: error: " + file + ": ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(testing::ListDir(out.path).empty());
    }
  }
}

}  // namespace
}  // namespace texshift
