// End-to-end: runs whose textures do not fit side by side go in groups, and
// give the very results and step log of a run that carries them together.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <ImfThreading.h>
#include <omp.h>

#include "app/inputs.hpp"
#include "app/memory_plan.hpp"
#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "test_support.hpp"
#include "texture/exr_header.hpp"

namespace texshift {
namespace {

using testing::ExpectedStepLog;
using testing::FirstLines;
using testing::ListDir;
using testing::ReadText;
using testing::RunTool;
using testing::TempDir;

// The run's estimated peak for textures [0, n) of the case in `in`, as the
// tool works it out for the method asked for.
std::uint64_t PeakOfFirst(const TempDir& in, std::size_t n, bool perTexel) {
  Mesh source, target;
  ::testing::internal::CaptureStdout();
  source.LoadObj((in / "source.obj").c_str());
  target.LoadObj((in / "target.obj").c_str());
  ::testing::internal::GetCapturedStdout();
  std::vector<TextureNeed> needs;
  for (const char* name : {"D.exr", "S.exr", "R.exr"}) {
    const ExrLayout layout = InspectExr((in / name).c_str());
    needs.push_back(NeedOfTexture(layout, 3, layout.width, layout.height, Imf::globalThreadCount()));
  }
  return GroupPeak(needs, 0, n, RunShape{source.nV, source.nF, target.nF, omp_get_max_threads(), perTexel});
}

TEST(GroupedRun, GroupsGiveTheResultsOfOneRun) {
  TempDir in;
  example::WriteCase(in.path, example::Pair::Retriangulated, 3000, 256, false);
  struct Case {
    const char* name;
    std::string limit;  // TEXSHIFT_MEMORY_LIMIT; empty: unset
  };
  // Both methods: each group is carried by the method asked for, within
  // that method's own memory figure.
  std::vector<std::string> sampled;
  for (const std::string method : {"sample", "texel"}) {
  const bool perTexel = method == "texel";
  const std::uint64_t one = PeakOfFirst(in, 1, perTexel), two = PeakOfFirst(in, 2, perTexel),
                      all = PeakOfFirst(in, 3, perTexel);
  ASSERT_LT(one, two);
  ASSERT_LT(two, all);
  const Case cases[] = {
      {"all at once", ""},
      {"two, then one", std::to_string(two + (all - two) / 2)},
      {"one at a time", std::to_string(one + (two - one) / 2)},
  };
  std::vector<std::string> reference;  // the outputs of the first case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (", " + method));
    TempDir out;
    const std::vector<std::string> files = {in / "source.obj", in / "target.obj", in / "D.exr",
                                            in / "S.exr",      in / "R.exr",      out / "Do.exr",
                                            out / "So.exr",    out / "Ro.exr"};
    std::vector<std::string> args = {"--seed", "11", "--method", method};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<std::string> env;
    if (!c.limit.empty()) env.push_back(std::string(kMemoryLimitVariable) + "=" + c.limit);
    const auto r = RunTool(args, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> results;
    for (const char* name : {"Do.exr", "So.exr", "Ro.exr"}) results.push_back(ReadText(out / name));
    EXPECT_EQ(r.out, ExpectedStepLog(files));
    if (reference.empty()) {
      reference = results;
    } else {
      for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(results[k] == reference[k]) << "output " << k;
    }
    if (method != "sample") continue;
    // The classic form keeps its step log exactly.
    TempDir classicOut;
    std::vector<std::string> classic = files;
    for (std::size_t k = 5; k < 8; ++k) classic[k] = classicOut / ListDir(out.path)[k - 5];
    const auto rc = RunTool(classic, env);
    EXPECT_EQ(rc.status, 0) << rc.err;
    EXPECT_EQ(rc.out, ExpectedStepLog(classic));
  }
  if (method == "sample") {
    sampled = reference;
  } else {
    EXPECT_NE(reference, sampled) << "the per-texel results are the sampling method's";
  }
  }
}

// Outputs in other formats and the coverage mask, written as the groups end:
// the files and step log of a run that carries the maps together.
TEST(GroupedRun, ImageOutputsAndCoverageAreThoseOfOneRun) {
  TempDir in;
  example::WriteCase(in.path, example::Pair::Retriangulated, 3000, 256, false);
  const std::uint64_t one = PeakOfFirst(in, 1, false), two = PeakOfFirst(in, 2, false);
  const std::vector<std::string> names = {"D.png", "S.tif", "R.exr", "mask.png"};
  std::vector<std::string> logs, reference;
  for (const std::string& limit : {std::string(), std::to_string(one + (two - one) / 2)}) {
    SCOPED_TRACE(limit.empty() ? "all at once" : "one at a time");
    TempDir out;
    std::vector<std::string> env;
    if (!limit.empty()) env.push_back(std::string(kMemoryLimitVariable) + "=" + limit);
    const auto r = RunTool({"--method", "sample", "--seed", "3", "--coverage", out / "mask.png", in / "source.obj", in / "target.obj",
                            "--map", in / "D.exr", out / "D.png", "--map", in / "S.exr", out / "S.tif",
                            "--map", in / "R.exr", out / "R.exr"},
                           env);
    ASSERT_EQ(r.status, 0) << r.err;
    // Paths differ between the two runs only by the output directory.
    std::string log = r.out;
    for (std::size_t at; (at = log.find(out.path)) != std::string::npos;) log.replace(at, out.path.size(), "OUT");
    logs.push_back(log);
    std::vector<std::string> files;
    for (const std::string& name : names) files.push_back(ReadText(out / name));
    if (reference.empty()) {
      reference = files;
    } else {
      for (std::size_t k = 0; k < names.size(); ++k) EXPECT_TRUE(files[k] == reference[k]) << names[k];
    }
  }
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_NE(logs[0].find("WriteImage OUT/D.png\nDone!\nWriteImage OUT/S.tif\nDone!\nWriteEXR OUT/R.exr\nDone!\n"
                         "WriteCoverage OUT/mask.png\nDone!\n"),
            std::string::npos)
      << logs[0];
}

TEST(GroupedRun, ATextureThatDoesNotFitAloneIsRefusedBeforeDecoding) {
  TempDir in, out;
  example::WriteCase(in.path, example::Pair::Retriangulated, 300, 64, false);
  const std::vector<std::string> args = {in / "source.obj", in / "target.obj", in / "D.exr",
                                         in / "S.exr",      in / "R.exr",      out / "Do.exr",
                                         out / "So.exr",    out / "Ro.exr"};
  const auto r = RunTool(args, {std::string(kMemoryLimitVariable) + "=1000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("texshift: error: " + args[2] + ": needs ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" MiB, 0.0 MiB available\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, FirstLines(ExpectedStepLog(args), 15));
  EXPECT_TRUE(ListDir(out.path).empty());
}

}  // namespace
}  // namespace texshift
