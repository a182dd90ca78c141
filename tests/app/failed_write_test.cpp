// Outputs that cannot be written whole (disk full, a file-size limit), runs
// ended by signals, and thread counts the machine cannot start: each ends
// with one line and no output or temporary file left, never a silent loss.
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "app/app_support.hpp"
#include "test_support.hpp"
#include "texture/map_file.hpp"
#include "texture/replace_file.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

using testing::ListDir;
using testing::Quoted;
using testing::RunShell;
using testing::RunTool;
using testing::TempDir;

// Makes `t` a result of `channels` channels and 64 × 64 texels, half of
// them covered, with values that do not compress to nothing.
void MakeResult(Texture& t, int channels, SampleType type) {
  t.channels = channels;
  t.sampleType = type;
  SizeResult(t, 64, 64);
  for (int c = 0; c < channels; ++c) {
    Texture::Plane& plane = t.AccPlane(c);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 7919 + c * 31) % 1000) / 1000.0f;
  }
  for (std::size_t i = 0; i < t.weight.size(); ++i) t.weight[i] = i % 2 ? 1.0f : 0.0f;
}

// Every writer on a full disk (/dev/full takes no byte: ENOSPC) reports the
// failure instead of leaving a short file behind, and none ends the process
// (the JPEG codec's own error handler would).
TEST(FailedWrite, EveryWriterReportsAFullDisk) {
  struct Case {
    const char* name;
    int channels;
    SampleType type;
    bool coverage;
  };
  const Case cases[] = {{"o.png", 4, SampleType::UInt8, false},  {"o.png", 1, SampleType::UInt16, false},
                        {"o.tga", 3, SampleType::UInt8, false},  {"o.bmp", 3, SampleType::UInt8, false},
                        {"o.jpg", 3, SampleType::UInt8, false},  {"o.tif", 3, SampleType::Half, false},
                        {"o.hdr", 3, SampleType::Float, false},  {"o.exr", 3, SampleType::Half, false},
                        {"o.exr", 1, SampleType::Half, false},   {"mask.png", 3, SampleType::Half, true},
                        {"mask.exr", 3, SampleType::Half, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Texture t;
    MakeResult(t, c.channels, c.type);
    PendingFile pending;
    pending.finalPath = c.name;
    pending.writePath = "/dev/full";
    try {
      if (c.coverage) {
        EncodeCoverage(t, pending, false);
      } else {
        EncodeMap(t, pending, false);
      }
      ADD_FAILURE() << "no failure reported";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
    }
  }
}

// Runs on the small example case.
class FailedRun : public testing::SmallCase {};

// A file-size limit (`ulimit -f`) with SIGXFSZ ignored makes write() fail
// with EFBIG part way through an output: the run fails with one line naming
// the output, and leaves neither it nor a temporary file. Not ignored, the
// signal ends the run, which removes its temporary files.
TEST_F(FailedRun, FileSizeLimitFailsTheRunAndLeavesNothing) {
  for (const char* ext : {"png", "tga", "bmp", "jpg", "tif", "hdr", "exr"}) {
    for (const bool ignored : {true, false}) {
      SCOPED_TRACE(std::string(ext) + (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ"));
      TempDir out;
      const std::string o = out / (std::string("o.") + ext);
      const std::vector<std::string> args = {"--method", "sample", "--seed", "1", "--size", "512x512", In("source.obj"), In("target.obj"),
                                             "--map", In("D.exr"), out / "first.exr", "--map", In("D.exr"), o};
      const auto r = RunShell(std::string(ignored ? "trap '' XFSZ; " : "") + "ulimit -f 8; exec \"$T\" " + Quoted(args));
      if (ignored) {
        EXPECT_EQ(r.status, 1);
        // The first output, also too large, fails first.
        EXPECT_EQ(r.err, "texshift: error: " + out / "first.exr" + ": cannot write: File too large\n");
      } else {
        EXPECT_EQ(r.signal, SIGXFSZ) << r.err;
      }
      EXPECT_EQ(ListDir(out.path), std::vector<std::string>{});
    }
  }
}

// The same for each format alone: the one output is the one that fails.
TEST_F(FailedRun, FileSizeLimitIsReportedForEveryFormat) {
  for (const char* ext : {"png", "tga", "bmp", "jpg", "tif", "hdr", "exr"}) {
    SCOPED_TRACE(ext);
    TempDir out;
    const std::string o = out / (std::string("o.") + ext);
    const std::vector<std::string> args = {"--method", "sample", "--seed", "1", "--size", "512x512", In("source.obj"), In("target.obj"),
                                           "--map", In("D.exr"), o};
    const auto r = RunShell("trap '' XFSZ; ulimit -f 8; exec \"$T\" " + Quoted(args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "texshift: error: " + o + ": cannot write: File too large\n");
    EXPECT_EQ(ListDir(out.path), std::vector<std::string>{});
  }
  // The coverage mask too, after an output that fits.
  TempDir out;
  const std::vector<std::string> args = {"--method", "sample", "--seed", "1", "--size", "512x512", "--coverage", out / "mask.png",
                                         In("source.obj"), In("target.obj"), "--map", In("D.exr"), out / "o.jpg"};
  const auto r = RunShell("trap '' XFSZ; ulimit -f 1; exec \"$T\" " + Quoted(args));
  EXPECT_NE(r.err.find("cannot write: File too large"), std::string::npos) << r.err;
  EXPECT_EQ(ListDir(out.path), std::vector<std::string>{});
}

// A run ended by any signal whose default action ends the process, while it
// writes its outputs, removes its temporary files and ends of that signal.
TEST_F(FailedRun, EveryEndingSignalRemovesTemporaryFiles) {
  for (const int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ, SIGXCPU, SIGVTALRM}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir out;
    std::vector<std::string> args = {In("source.obj"), In("target.obj"), "--size", "2048x2048"};
    for (int k = 0; k < 6; ++k) args.insert(args.end(), {"--map", In("D.exr"), out / ("m" + std::to_string(k) + ".exr")});
    const int status = testing::StopWhileWriting(args, out.path, signal);
    ASSERT_NE(status, -1) << "no temporary file seen";
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    for (const std::string& name : ListDir(out.path)) {
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
  }
}

// The step log read by a program that stops reading (`| head`): the run
// ends of SIGPIPE at its next log line and leaves no temporary file, in both
// forms. A run with SIGPIPE ignored (by its parent) is left as it was.
TEST_F(FailedRun, ClosedLogPipeEndsTheRunWithoutTemporaryFiles) {
  for (const bool classic : {true, false}) {
    SCOPED_TRACE(classic ? "classic" : "options");
    TempDir out;
    std::vector<std::string> args = {In("source.obj"), In("target.obj")};
    if (classic) {
      args.insert(args.end(), {In("D.exr"), In("S.exr"), In("R.exr"), out / "Do.exr", out / "So.exr", out / "Ro.exr"});
    } else {
      args.insert(args.begin(), {"--method", "sample", "--seed", "1"});
      for (const char* o : {"Do.exr", "So.exr", "Ro.exr"}) args.insert(args.end(), {"--map", In("D.exr"), out / o});
    }
    // Line 22 is "Texshift": the reader is gone while the transfer runs, so
    // the next line is certain to meet a closed pipe (a later line might
    // reach the pipe's buffer before the reader leaves, the outputs being
    // encoded ahead of the log).
    const auto r = RunShell("\"$T\" " + Quoted(args) + " | head -n 22 > /dev/null; echo ${PIPESTATUS[0]}");
    EXPECT_EQ(r.out, "141\n") << r.err;
    EXPECT_TRUE(ListDir(out.path).empty()) << "no output, and no temporary file left";
  }
}

// Thread counts beyond what the machine should or can start: cut, with one
// warning line, and the run completes with the same outputs.
TEST_F(FailedRun, ThreadCountsAreCutToWhatTheMachineCanStart) {
  TempDir out;
  const std::vector<std::string> map = {In("source.obj"), In("target.obj"), "--map", In("D.exr")};
  auto extended = [&](const std::vector<std::string>& options, const std::string& o) {
    std::vector<std::string> args = {"--method", "sample", "--seed", "1"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), map.begin(), map.end());
    args.push_back(out / o);
    return args;
  };
  const auto reference = RunTool(extended({"--threads", "1"}, "one.exr"));
  ASSERT_EQ(reference.status, 0) << reference.err;
  struct Case {
    const char* name;
    std::string script;
    const char* warning;  // what the one warning line holds
  };
  const Case cases[] = {
      {"OMP_NUM_THREADS=99999", "OMP_NUM_THREADS=99999 exec \"$T\" " + Quoted(extended({}, "a.exr")),
       "99999 threads asked for (the OpenMP default, OMP_NUM_THREADS); using "},
      {"--threads 4096", "exec \"$T\" " + Quoted(extended({"--threads", "4096"}, "b.exr")),
       "4096 threads asked for (--threads); using "},
      {"classic, OMP_NUM_THREADS=99999",
       "OMP_NUM_THREADS=99999 exec \"$T\" " +
           Quoted({In("source.obj"), In("target.obj"), In("D.exr"), In("S.exr"), In("R.exr"), out / "Do.exr",
                   out / "So.exr", out / "Ro.exr"}),
       "99999 threads asked for (the OpenMP default, OMP_NUM_THREADS); using "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RunShell(c.script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind(std::string("texshift: warning: ") + c.warning, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(testing::ReadText(out / "a.exr"), testing::ReadText(out / "one.exr"));
  EXPECT_EQ(testing::ReadText(out / "b.exr"), testing::ReadText(out / "one.exr"));
}

#ifndef TEXSHIFT_SANITIZED
// Threads whose stacks do not fit the address space: the team is cut to the
// threads that fit, where the OpenMP runtime would end the process with
// its own message (huge stacks under a capped address space stand for a
// machine short of memory); one thread goes without the EXR pool and the
// read-ahead threads, whose stacks would leave no room for the data.
TEST_F(FailedRun, TeamIsCutToTheThreadsThatStart) {
  TempDir out;
  const std::vector<std::string> args = {In("source.obj"), In("target.obj"), In("D.exr"), In("S.exr"), In("R.exr"),
                                         out / "Do.exr",    out / "So.exr",     out / "Ro.exr"};
  // Four threads, the least cap of any machine, of 1 GB stacks in 3 GB.
  const auto r = RunShell("ulimit -v 3000000; ulimit -s 1000000; OMP_NUM_THREADS=4 exec \"$T\" " + Quoted(args));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("using 1, as many as the address-space limit leaves room for"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}
#endif

}  // namespace
}  // namespace texshift
