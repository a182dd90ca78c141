// End-to-end: the tool given broken, hostile or unusable files. Each run must
// stop at the step that meets the bad file, report it in one line on
// standard error, leave the step log exactly as far as it got, and touch no
// output.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "example/example.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ExpectedStepLog;
using testing::FirstLines;
using testing::ListDir;
using testing::ReadText;
using testing::RunTool;
using testing::TempDir;
using testing::WriteText;

// Step-log lines printed before each step's failure point (see the log's
// layout in README: seven lines per mesh, "load texture", two per texture).
constexpr std::size_t kSourceOpened = 1;      // "LoadObj <source>"
constexpr std::size_t kSourceRead = 2;        // + "Load Vertex <source>"
constexpr std::size_t kSourceLoaded = 7;      // all seven source lines
constexpr std::size_t kTargetOpened = 8;
constexpr std::size_t kTargetLoaded = 14;
constexpr std::size_t kTextureD = 16;         // + "load texture", "LoadEXR D"
constexpr std::size_t kTextureS = 18;
constexpr std::size_t kTextureR = 20;
constexpr std::size_t kWriteDo = 27;          // + transfer lines, "WriteEXR Do"

const char kTriangle[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";

// A 1 × 1 PNG image: what a file renamed from .png to .exr holds.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f,
    0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xff, 0xff, 0x3f, 0x00, 0x05, 0xfe, 0x02, 0xfe, 0xa7, 0x35, 0x81, 0x84, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// A valid example case plus one directory of bad inputs, made once.
class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    example::WriteCase(dir_->path, example::Pair::Retriangulated, 300, 16, false);
    const TempDir& d = *dir_;
    std::filesystem::create_directory(d / "folder.obj");
    std::filesystem::create_directory(d / "folder.exr");
    WriteText(d / "empty.obj", "");
    WriteText(d / "empty.exr", "");
    std::string garbage;
    for (int i = 0; i < 1024; ++i) garbage += static_cast<char>(i % 256);
    WriteText(d / "garbage.obj", garbage);
    WriteText(d / "lines_only.obj", std::string(kTriangle) + "l 1 2 3\np 1 2\n");
    WriteText(d / "texcoord_range.obj", std::string(kTriangle) + "f 1/1 2/2 3/5\n");
    WriteText(d / "vertex_range.obj", std::string(kTriangle) + "f 1/1 2/2 3/3\nf 1/1 2/2 4/3\n");
    WriteText(d / "negative_index.obj", std::string(kTriangle) + "f -5/1 2/2 3/3\n");
    WriteText(d / "no_texcoord.obj", std::string(kTriangle) + "f 1 2 3\n");
    WriteText(d / "one_corner_bare.obj", std::string(kTriangle) + "f 1/1 2/2 3/3\nf 3/3 2/2 1\n");
    WriteText(d / "zero_index.obj", std::string(kTriangle) + "f 1/1 2/2 0/3\n");
    WriteText(d / "quad_range.obj", std::string(kTriangle) + "f 1/1 2/2 3/3 9/1\n");

    const std::string exr = ReadText(d / "D.exr");
    WriteText(d / "truncated.exr", exr.substr(0, exr.size() * 2 / 3));
    WriteText(d / "image.exr", std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
    WriteText(d / "huge_window.exr", exr);
    testing::PatchExrDataWindow(d / "huge_window.exr", 0, 0, 99999, 99999);
    WriteText(d / "wide_window.exr", exr);
    testing::PatchExrDataWindow(d / "wide_window.exr", INT_MIN, 0, INT_MAX, 0);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string In(const std::string& name) { return *dir_ / name; }
  static TempDir* dir_;
};
TempDir* BadInput::dir_ = nullptr;

// The arguments of a good run writing into `out`.
std::vector<std::string> GoodArgs(const TempDir& in, const TempDir& out) {
  return {in / "source.obj", in / "target.obj", in / "D.exr",  in / "S.exr",
          in / "R.exr",      out / "Do.exr",    out / "So.exr", out / "Ro.exr"};
}

TEST_F(BadInput, EachBadFileStopsItsStepWithOneLineAndNoOutput) {
  struct Case {
    const char* name;
    int slot;                // argument that names the bad file
    std::string file;        // relative to the inputs, or (slot ≥ 5) to the output directory
    std::size_t logLines;    // step-log lines printed before the failure
    const char* reason;      // text the reason must contain
  };
  const Case cases[] = {
      {"missing source mesh", 0, "missing.obj", kSourceOpened, "No such file or directory"},
      {"directory as source mesh", 0, "folder.obj", kSourceOpened, "Is a directory"},
      {"empty source mesh", 0, "empty.obj", kSourceRead, "no shape"},
      {"binary garbage named .obj", 0, "garbage.obj", kSourceRead, "no shape"},
      {"only lines and points in the source's first shape", 0, "lines_only.obj", kSourceLoaded,
       "no faces"},
      {"texcoord index out of range", 0, "texcoord_range.obj", kSourceLoaded,
       "face 0 corner 2: texture coordinate index 4 outside [0, 3)"},
      {"vertex index out of range in the target", 1, "vertex_range.obj", kTargetLoaded,
       "face 1 corner 2: vertex index 3 outside [0, 3)"},
      {"negative index beyond the start", 0, "negative_index.obj", kSourceLoaded,
       "face 0 corner 0: vertex index -2 outside [0, 3)"},
      {"corner without texcoord in the source", 0, "no_texcoord.obj", kSourceLoaded,
       "face 0 corner 0: no texture coordinate"},
      {"corner without texcoord in the target", 1, "one_corner_bare.obj", kTargetLoaded,
       "face 1 corner 2: no texture coordinate"},
      {"face index zero", 0, "zero_index.obj", kSourceOpened, "Failed parse `f' line"},
      {"polygon with a vertex index out of range", 1, "quad_range.obj", kTargetOpened,
       "vertex index outside the file's 3 vertices"},
      {"missing texture", 2, "missing.exr", kTextureD, "No such file or directory"},
      {"empty texture", 2, "empty.exr", kTextureD, ""},
      {"truncated texture", 3, "truncated.exr", kTextureS, ""},
      {"PNG renamed .exr", 3, "image.exr", kTextureS, "not an OpenEXR file"},
      {"directory as texture", 4, "folder.exr", kTextureR, "Is a directory"},
      {"huge declared data window", 4, "huge_window.exr", kTextureR,
       "data window of 100000 x 100000 texels exceeds the limit of 2147483647 texels"},
      {"data window wider than 32 bits", 2, "wide_window.exr", kTextureD, ""},
      {"output directory missing", 5, "missing/Do.exr", kWriteDo, "No such file or directory"},
      {"output directory is a regular file", 5, "plain/Do.exr", kWriteDo, "Not a directory"},
      {"output path is a directory", 5, "taken.exr", kWriteDo, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    WriteText(out / "So.exr", "older contents");
    WriteText(out / "Ro.exr", "previous contents");
    WriteText(out / "plain", "not a directory");
    std::filesystem::create_directory(out / "taken.exr");
    std::vector<std::string> args = GoodArgs(*dir_, out);
    args[c.slot] = c.slot >= 5 ? out / c.file : In(c.file);
    const std::vector<std::string> before = ListDir(out.path);

    const auto r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    const std::string prefix = "texshift: error: " + args[c.slot] + ": ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_NE(r.err.find(c.reason, prefix.size()), std::string::npos) << r.err;
    EXPECT_EQ(r.out, FirstLines(ExpectedStepLog(args), c.logLines));
    EXPECT_EQ(ListDir(out.path), before);
    EXPECT_EQ(ReadText(out / "So.exr"), "older contents");
    EXPECT_EQ(ReadText(out / "Ro.exr"), "previous contents");
  }
}

// Permission bits do not stop every writer (root, or a process with
// CAP_DAC_OVERRIDE, writes anyway), so the case is skipped where they do not.
TEST_F(BadInput, ReadOnlyOutputDirectoryIsReportedWithoutOutput) {
  TempDir out;
  const std::string locked = out / "locked";
  std::filesystem::create_directory(locked);
  WriteText(locked + "/Ro.exr", "previous contents");
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_exec);
  if (::access(locked.c_str(), W_OK) == 0) {
    GTEST_SKIP() << "permission bits do not stop this process from writing";
  }
  std::vector<std::string> args = GoodArgs(*dir_, out);
  args[5] = locked + "/Do.exr";
  args[7] = locked + "/Ro.exr";
  const auto r = RunTool(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "texshift: error: " + args[5] + ": cannot create the output file: Permission denied\n");
  EXPECT_EQ(r.out, FirstLines(ExpectedStepLog(args), kWriteDo));
  EXPECT_EQ(ListDir(locked), std::vector<std::string>{"Ro.exr"});
  EXPECT_EQ(ReadText(locked + "/Ro.exr"), "previous contents");
}

}  // namespace
}  // namespace texshift
