// End-to-end: the tool run with its address space capped, on inputs whose
// allocations cannot fit under the cap. A texture too big for the memory
// left is refused before any is decoded; running out of memory anywhere else
// must end the run like any failed step. Either way: one line naming the
// file and the reason, status 1, the step log as far as it got, no output
// written. A machine with more cores than the cap leaves room for starts
// fewer threads, with one warning line before anything else; the threads'
// allocator arenas never fill the cap before the admission looks at it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include <ImfHeader.h>
#include <ImfRgbaFile.h>

#include "example/example.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ExpectedStepLog;
using testing::FirstLines;
using testing::ListDir;
using testing::RunTool;
using testing::TempDir;

// Far more than the tool needs for a small case (under 200 MiB), far less
// than the inputs below ask for (over 1 GiB each).
constexpr std::uint64_t kAddressSpace = std::uint64_t{768} << 20;

// Standard error less its leading warning lines that say the run's threads
// were cut (under the cap, a machine with many cores starts fewer threads
// than it has): each must use fewer threads than were asked for.
std::string WithoutThreadCuts(const std::string& err) {
  std::string rest = err;
  while (rest.rfind("texshift: warning: ", 0) == 0) {
    const std::size_t end = rest.find('\n');
    const std::string line = rest.substr(0, end);
    int asked = 0, used = 0;
    const std::size_t at = line.find("; using ");
    EXPECT_NE(line.find(" threads asked for ("), std::string::npos) << line;
    EXPECT_EQ(std::sscanf(line.c_str(), "texshift: warning: %d threads", &asked), 1) << line;
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) {
      EXPECT_EQ(std::sscanf(line.c_str() + at, "; using %d", &used), 1) << line;
    }
    EXPECT_LT(used, asked) << line;
    EXPECT_GE(used, 1) << line;
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
  }
  return rest;
}

// An EXR file whose header declares a w × h window and whose pixels were
// never written: the reader accepts it (the offset table is all there), and
// the texture's planes are allocated before any pixel is read.
void WriteUnfilledExr(const std::string& path, int w, int h) {
  Imf::Header header(w, h);
  header.compression() = Imf::PIZ_COMPRESSION;
  Imf::RgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA);
}

// A target mesh of `faces` copies of one triangle.
void WriteManyFaces(const std::string& path, int faces) {
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";
  text.reserve(text.size() + 14 * static_cast<std::size_t>(faces));
  for (int i = 0; i < faces; ++i) text += "f 1/1 2/2 3/3\n";
  testing::WriteText(path, text);
}

TEST(OutOfMemory, AllocationFailuresAreReportedAsFailedSteps) {
#ifdef TEXSHIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
#endif
  TempDir in;
  example::WriteCase(in.path, example::Pair::Retriangulated, 300, 16, false);
  WriteUnfilledExr(in / "big.exr", 40000, 40000);     // 1.6e9 texels: 12.8 GB of pixels
  WriteUnfilledExr(in / "huge.exr", 50000, 50000);    // 2.5e9 texels: beyond the limit

  struct Case {
    const char* name;
    int slot;                 // argument replaced by `file`
    std::string file;         // in `in`
    int named;                // argument the error line names
    std::size_t logLines;     // step-log lines printed before the failure
    std::string reason;       // how the error line goes on after "<file>: "
    bool outOfMemory;         // whether the reason is running out of memory
  };
  const Case cases[] = {
      // The memory admission refuses it before any texture is decoded.
      {"texture planes", 3, "big.exr", 3, 15, "needs 44.8 GiB, ", false},
      // The window limit is checked before anything is allocated, so the cap
      // changes nothing here.
      {"window beyond the limit", 2, "huge.exr", 2, 16,
       "data window of 50000 x 50000 texels exceeds the limit of 2147483647 texels", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    std::vector<std::string> args = {in / "source.obj", in / "target.obj", in / "D.exr",
                                     in / "S.exr",      in / "R.exr",      out / "Do.exr",
                                     out / "So.exr",    out / "Ro.exr"};
    args[c.slot] = in / c.file;
    const auto r = RunTool(args, {}, kAddressSpace);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string err = WithoutThreadCuts(r.err);
    EXPECT_EQ(err.rfind("texshift: error: " + args[c.named] + ": " + c.reason, 0), 0u) << r.err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(err.find("out of memory") != std::string::npos, c.outOfMemory) << r.err;
    EXPECT_EQ(r.out, FirstLines(ExpectedStepLog(args), c.logLines));
    EXPECT_TRUE(ListDir(out.path).empty());
  }
}

// The sample lists hold one range of target faces at a time, so a target
// whose 128 samples per face would fill 1.2 GB of lists at once transfers
// within the cap, with the run's threads (as many as the machine has, or 64
// asked for) cut to what the cap leaves room for. Two threads always fit.
TEST(OutOfMemory, ManyTargetFacesFitInLittleMemory) {
#ifdef TEXSHIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
#endif
  TempDir in;
  example::WriteCase(in.path, example::Pair::Retriangulated, 300, 16, false);
  // The source is the one triangle that the target repeats.
  WriteManyFaces(in / "one.obj", 1);
  WriteManyFaces(in / "many.obj", 300000);
  struct Case {
    const char* name;
    std::vector<std::string> env;
    int cut;  // 1: the threads must be cut, 0: must not be, -1: either
  };
  const Case cases[] = {
      {"the machine's threads", {}, -1},
      {"two threads", {"OMP_NUM_THREADS=2"}, 0},
      {"64 threads", {"OMP_NUM_THREADS=64"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    const std::vector<std::string> args = {in / "one.obj", in / "many.obj", in / "D.exr",
                                           in / "S.exr",   in / "R.exr",    out / "Do.exr",
                                           out / "So.exr", out / "Ro.exr"};
    const auto r = RunTool(args, c.env, kAddressSpace);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(WithoutThreadCuts(r.err), "");
    if (c.cut >= 0) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.cut) << r.err;
    }
    EXPECT_EQ(r.out, ExpectedStepLog(args));
  }
}

// A run whose threads the cap cuts gives the bytes a one-thread run gives:
// the seeded sampling method and the per-texel one, 64 threads asked for
// with --threads.
TEST(OutOfMemory, ThreadsCutByTheCapGiveTheSameBytes) {
#ifdef TEXSHIFT_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
#endif
  TempDir in;
  example::WriteCase(in.path, example::Pair::Retriangulated, 3000, 64, false);
  for (const char* method : {"sample", "texel"}) {
    SCOPED_TRACE(method);
    std::string bytes[2];
    for (int k = 0; k < 2; ++k) {
      TempDir out;
      const std::vector<std::string> args = {in / "source.obj", in / "target.obj", "--map", in / "D.exr",
                                             out / "D.exr",     "--method",        method,  "--seed",
                                             "7",               "--threads",       k == 0 ? "64" : "1"};
      const auto r = RunTool(args, {}, kAddressSpace);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(WithoutThreadCuts(r.err), "");
      // One thread is never cut; 64 always are (by the cap, or first to the
      // machine's most).
      if (k == 0) {
        EXPECT_GE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      }
      if (k == 1) {
        EXPECT_EQ(r.err, "");
      }
      bytes[k] = testing::ReadText(out / "D.exr");
    }
    EXPECT_FALSE(bytes[0].empty());
    EXPECT_EQ(bytes[0], bytes[1]);
  }
}

}  // namespace
}  // namespace texshift
