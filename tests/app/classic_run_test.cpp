/*
 * Runs the tool as a whole with its eight positional paths and checks exit status, standard
 * output, standard error and the files left behind. The input case is generated once and shared
 * through a static directory, so tests only read from it and send their outputs to a temporary
 * directory of their own. The expected step log is rebuilt from the arguments and from element
 * counts read out of the mesh files, and the failure cases measure how far a run got by counting
 * lines of that same log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "example/example.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ReadText;
using testing::RunTool;
using testing::TempDir;

const char* const kUsage = "texshift in.obj tar.obj D.exr S.exr R.exr Do.exr So.exr Ro.exr\n";

// A small example case written once for all tests of this file.
class ToolRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that the directory is created and removed at suite setup and teardown
    // rather than during static initialisation and exit.
    dir_ = new TempDir;
    example::WriteCase(dir_->path, example::Pair::Retriangulated, 2000, 64, false);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string In(const std::string& name) { return *dir_ / name; }
  static TempDir* dir_;
};
TempDir* ToolRun::dir_ = nullptr;

// Builds the complete log of a successful run, 32 lines: 7 per mesh, 1 for "load texture", 2 per
// input map, 5 for the transfer and 2 per output. `a` must hold the eight paths in command-line
// order. The face count is used for both F and FTC, since each face has one triple of texture
// indices.
std::string ExpectedLog(const std::vector<std::string>& a, int V1, int F1, int TC1, int V2, int F2,
                        int TC2) {
  auto mesh = [](const std::string& f, int v, int fc, int tc) {
    return "LoadObj " + f + "\nLoad Vertex " + f + "\nV:" + std::to_string(v) + " 3\nF:" +
           std::to_string(fc) + " 3\nTC:" + std::to_string(tc) + " 2\nFTC:" + std::to_string(fc) +
           " 3\nDone!\n";
  };
  std::string log = mesh(a[0], V1, F1, TC1) + mesh(a[1], V2, F2, TC2) + "load texture\n";
  for (int i = 2; i < 5; ++i) log += "LoadEXR " + a[i] + "\nDone!\n";
  log += "Texshift\nfill_in_texelsD\nfill_in_texelsS\nfill_in_texelsR\nDone!\n";
  for (int i = 5; i < 8; ++i) log += "WriteEXR " + a[i] + "\nDone!\n";
  return log;
}

TEST_F(ToolRun, WrongArgumentCountPrintsUsageOnly) {
  TempDir out;
  // 7 and 9 sit on either side of the accepted count of 8.
  for (int count : {0, 1, 7, 9}) {
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(out / ("f" + std::to_string(i) + ".exr"));
    const auto r = RunTool(args);
    EXPECT_EQ(r.status, 255) << count;
    EXPECT_EQ(r.out, kUsage) << count;
    EXPECT_EQ(r.err, "") << count;
  }
  EXPECT_TRUE(testing::ListDir(out.path).empty());
}

TEST_F(ToolRun, FullRunPrintsTheStepLogAndWritesThreeExrFiles) {
  TempDir out;
  const std::vector<std::string> args = {In("source.obj"), In("target.obj"), In("D.exr"),
                                         In("S.exr"),      In("R.exr"),      out / "Do.exr",
                                         out / "So.exr",   out / "Ro.exr"};
  const auto r = RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Sizes of the two generated meshes, read back from their files.
  auto count = [](const std::string& text, const char* prefix) {
    int n = 0;
    // The match starts at a line's newline, so `++p` moves past it and the next line is still
    // found through its own newline. The space in "v " keeps "vt " lines out of the vertex count.
    for (size_t p = 0; (p = text.find(std::string("\n") + prefix, p)) != std::string::npos; ++p) ++n;
    return n;
  };
  // The added newline lets a match on the very first line count too.
  const std::string src = "\n" + ReadText(args[0]), tgt = "\n" + ReadText(args[1]);
  EXPECT_EQ(r.out, ExpectedLog(args, count(src, "v "), count(src, "f "), count(src, "vt "),
                               count(tgt, "v "), count(tgt, "f "), count(tgt, "vt ")));
  for (int i = 5; i < 8; ++i) {
    Imf::InputFile f(args[i].c_str());
    // Data windows include both corners, so a 64-texel side ends at 63.
    EXPECT_EQ(f.header().dataWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(63, 63)));
    EXPECT_EQ(f.header().displayWindow(), f.header().dataWindow());
    EXPECT_EQ(f.header().compression(), Imf::PIZ_COMPRESSION);
    EXPECT_EQ(f.header().lineOrder(), Imf::INCREASING_Y);
  }
  EXPECT_EQ(testing::ListDir(out.path), (std::vector<std::string>{"Do.exr", "Ro.exr", "So.exr"}));
}

TEST_F(ToolRun, OutputMayOverwriteAnInput) {
  TempDir out;
  // Works on a copy because the shared input must stay intact for other tests, and it also serves
  // as the reference compared below.
  std::filesystem::copy_file(In("D.exr"), out / "D.exr");
  const auto r = RunTool({In("source.obj"), In("target.obj"), out / "D.exr", In("S.exr"), In("R.exr"),
                          out / "D.exr", out / "So.exr", out / "Ro.exr"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadText(out / "D.exr"), ReadText(In("D.exr")));
  EXPECT_EQ(testing::ListDir(out.path), (std::vector<std::string>{"D.exr", "Ro.exr", "So.exr"}));
}

TEST_F(ToolRun, FailingStepsReportOneLineAndKeepEarlierWork) {
  TempDir out;
  // A marker for the last output: no case gets as far as writing it, so these contents must
  // survive every run.
  testing::WriteText(out / "Ro.exr", "previous contents");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string failingFile;
    size_t logLines;  // step-log lines printed before the error
    std::vector<std::string> files;  // what the output directory holds afterwards
  };
  // Line counts follow from the log: 15 lines precede the textures, so failing on the second gives
  // 15 + 2 + 1 = 18; 26 precede the writes, so failing on the second gives 26 + 2 + 1 = 29. The
  // cases share one output directory and depend on their order: the Do.exr expected in the third
  // was left by the second.
  const Case cases[] = {
      {"missing input texture",
       {In("source.obj"), In("target.obj"), In("D.exr"), out / "nope.exr", In("R.exr"), out / "Do.exr",
        out / "So.exr", out / "Ro.exr"},
       out / "nope.exr", 18, {"Ro.exr"}},
      {"output in a missing directory",
       {In("source.obj"), In("target.obj"), In("D.exr"), In("S.exr"), In("R.exr"), out / "Do.exr",
        out / "missing/So.exr", out / "Ro.exr"},
       out / "missing/So.exr", 29, {"Do.exr", "Ro.exr"}},
      {"missing source mesh",
       {out / "none.obj", In("target.obj"), In("D.exr"), In("S.exr"), In("R.exr"), out / "Do.exr",
        out / "So.exr", out / "Ro.exr"},
       out / "none.obj", 1, {"Do.exr", "Ro.exr"}},
  };
  for (const Case& c : cases) {
    const auto r = RunTool(c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    const std::string prefix = "texshift: error: " + c.failingFile + ": ";
    // Searching backwards from position 0 can only match at the start, so this is a "starts with"
    // test.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), c.logLines)
        << c.name << ": " << r.out;
    EXPECT_EQ(testing::ListDir(out.path), c.files) << c.name;
    EXPECT_EQ(ReadText(out / "Ro.exr"), "previous contents") << c.name;
  }
}

TEST_F(ToolRun, InputsThatAreNotRegularFilesAreNotReadAheadOfTheirTurn) {
  // The source mesh fails; the target is a FIFO nobody writes to. Reading it
  // ahead would block the run forever instead of reporting the source.
  TempDir out;
  const std::string fifo = out / "target.obj";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs on a second thread so the test can give up after a time limit. The lambda borrows `out`
  // and `fifo`, which must outlive it.
  auto run = std::async(std::launch::async, [&] {
    return RunTool({out / "none.obj", fifo, In("D.exr"), In("S.exr"), In("R.exr"), out / "Do.exr",
                    out / "So.exr", out / "Ro.exr"});
  });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Unblock the reader so the test can end, then fail.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    run.wait();
    FAIL() << "the run waited on the FIFO";
  }
  const auto r = run.get();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("texshift: error: " + (out / "none.obj") + ": ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace texshift
