// Putting a run's outputs in place: all of them or none, never two outputs
// on one file, and a stop during the renames leaving every destination as
// it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>


#include "app/commit.hpp"
#include "example/example.hpp"
#include "test_support.hpp"
#include "texture/replace_file.hpp"

namespace texshift {
namespace {

using testing::ListDir;
using testing::ReadText;
using testing::RunTool;
using testing::TempDir;
using testing::WriteText;

// A finished temporary file beside `path` holding `text`.
std::unique_ptr<PendingFile> Finished(const std::string& path, const std::string& text) {
  auto pending = std::make_unique<PendingFile>();
  WriteReplacement(path, *pending, [&](const PendingFile& p) { WriteText(p.writePath, text); });
  return pending;
}

TEST(Commit, PutsEveryFileInPlaceAndLeavesNothingBeside) {
  TempDir dir;
  WriteText(dir / "old.txt", "old");
  auto a = Finished(dir / "old.txt", "new a");
  auto b = Finished(dir / "fresh.txt", "new b");
  std::size_t failed = 99;
  CommitAll({a.get(), b.get()}, failed);
  EXPECT_EQ(ReadText(dir / "old.txt"), "new a");
  EXPECT_EQ(ReadText(dir / "fresh.txt"), "new b");
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"fresh.txt", "old.txt"}));
}

// A rename that fails part-way through puts back what the earlier ones
// replaced, and removes what they added.
TEST(Commit, AFailedRenameLeavesEveryDestinationAsItWas) {
  TempDir dir;
  WriteText(dir / "keep.txt", "old");
  auto a = Finished(dir / "keep.txt", "new");
  auto b = Finished(dir / "added.txt", "new");
  auto c = Finished(dir / "blocked", "new");
  std::filesystem::create_directory(dir / "blocked");
  WriteText(dir / "blocked/inside", "x");
  std::size_t failed = 99;
  EXPECT_THROW(CommitAll({a.get(), b.get(), c.get()}, failed), std::runtime_error);
  EXPECT_EQ(failed, 2u);
  EXPECT_EQ(ReadText(dir / "keep.txt"), "old");
  EXPECT_FALSE(testing::FileExists(dir / "added.txt"));
  EXPECT_EQ(ReadText(dir / "blocked/inside"), "x");
  a.reset();
  b.reset();
  c.reset();
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"blocked", "keep.txt"}));

  // A rename that fails onto an existing file, after its old file was
  // linked aside: the old file stays, and so does no second name.
  auto d = Finished(dir / "keep.txt", "new");
  ::unlink(d->tempPath.c_str());
  EXPECT_THROW(CommitAll({d.get()}, failed), std::runtime_error);
  d.reset();
  EXPECT_EQ(ReadText(dir / "keep.txt"), "old");
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"blocked", "keep.txt"}));
}

// Puts the working folder back however the test ends.
struct InFolder {
  std::filesystem::path before = std::filesystem::current_path();
  explicit InFolder(const std::string& dir) { std::filesystem::current_path(dir); }
  ~InFolder() { std::filesystem::current_path(before); }
};

TEST(Commit, DestinationKeysSeeThroughSpellingsOfOneFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir / "out");
  std::filesystem::create_directory_symlink(dir / "out", dir / "link");
  const InFolder here(dir.path);
  const std::string key = DestinationKey("out/x.exr");
  EXPECT_EQ(DestinationKey("./out/x.exr"), key);
  EXPECT_EQ(DestinationKey("out//x.exr"), key);
  EXPECT_EQ(DestinationKey("link/x.exr"), key);
  EXPECT_EQ(DestinationKey(dir / "out/../out/x.exr"), key);
  EXPECT_NE(DestinationKey("out/X.exr"), key);
  EXPECT_EQ(FindDuplicateOutput({"out/a.exr", "out/b.exr", "./out/a.exr"}), 2);
  EXPECT_EQ(FindDuplicateOutput({"out/a.exr", "out/b.exr"}), -1);
}

class CommitRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    example::WriteCase(dir_->path, example::Pair::Retriangulated, 2000, 32, false);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string In(const std::string& name) { return *dir_ / name; }
  static TempDir* dir_;
};
TempDir* CommitRun::dir_ = nullptr;

// Outputs that would land on one file are refused before anything is read,
// however the paths are spelled.
TEST_F(CommitRun, TwoOutputsOnOneFileAreRefused) {
  TempDir out;
  std::filesystem::create_directory(out / "sub");
  const std::string sub = out / "sub";
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"two maps", {"--map", In("D.exr"), out / "o.exr", "--map", In("S.exr"), out / "o.exr"}},
      {"coverage on a map", {"--coverage", out / "o.exr", "--map", In("D.exr"), out / "o.exr"}},
      {"dot segment", {"--map", In("D.exr"), sub + "/x.png", "--map", In("S.exr"), out / "./sub/x.png"}},
      {"tile of a set", {"--map", In("D.exr"), out / "t.<UDIM>.exr", "--map", In("S.exr"), out / "t.1003.exr"}},
      {"two sets", {"--map", In("D.exr"), out / "t.<UDIM>.exr", "--map", In("S.exr"), out / "t.<UDIM>.exr"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {In("source.obj"), In("target.obj")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunTool(args);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.err.find("two outputs would be written to this file"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(ListDir(out.path), std::vector<std::string>{"sub"}) << c.name;
    EXPECT_TRUE(ListDir(sub).empty()) << c.name;
  }
}

// An output on one of the run's inputs is refused with status 2 and one
// line, and every file stays as it was: before anything is read for the
// files the command line names (however the path is spelled, a hard link
// included), right after the meshes are read for the files only they name
// (MTL libraries, material textures). With options the six classic operands
// are refused too; the eight-argument form keeps overwriting (classic_run_test).
TEST_F(CommitRun, OutputsOnAnInputAreRefused) {
  TempDir dir;
  const std::string d = dir.path;
  for (const char* name : {"source.obj", "target.obj", "D.exr", "S.exr"}) {
    std::filesystem::copy_file(In(name), dir / name);
  }
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory_symlink(d, dir / "same");
  std::filesystem::create_hard_link(dir / "D.exr", dir / "sub/linked.exr");
  std::filesystem::copy_file(dir / "D.exr", dir / "t.1002.exr");
  // Meshes that name MTL libraries: the source lib.mtl (its material's
  // texture D.exr), the target tlib.mtl.
  WriteText(dir / "m.obj", "mtllib lib.mtl\nusemtl a\n" + ReadText(In("source.obj")));
  WriteText(dir / "mt.obj", "mtllib tlib.mtl\n" + ReadText(In("target.obj")));
  WriteText(dir / "lib.mtl", "newmtl a\nmap_Kd D.exr\n");
  WriteText(dir / "tlib.mtl", "newmtl b\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the options, "<d>" for the folder
    std::string output, input;      // as the error line names them
    bool afterMeshes;               // refused once the meshes are read
  };
  const Case cases[] = {
      {"a map onto its input", {"<d>/source.obj", "<d>/target.obj", "--map", "<d>/D.exr", "<d>/D.exr"}, "<d>/D.exr",
       "<d>/D.exr", false},
      {"through a linked folder", {"<d>/source.obj", "<d>/target.obj", "--map", "<d>/D.exr", "<d>/same/D.exr"},
       "<d>/same/D.exr", "<d>/D.exr", false},
      {"onto a hard link", {"<d>/source.obj", "<d>/target.obj", "--map", "<d>/D.exr", "<d>/sub/linked.exr"},
       "<d>/sub/linked.exr", "<d>/D.exr", false},
      {"onto another map's input",
       {"<d>/source.obj", "<d>/target.obj", "--map", "<d>/D.exr", "<d>/o.exr", "--map", "<d>/S.exr", "<d>/D.exr"},
       "<d>/D.exr", "<d>/D.exr", false},
      {"a tile onto a tile of the input set", {"<d>/source.obj", "<d>/target.obj", "--map", "<d>/t.<UDIM>.exr", "<d>/t.1002.exr"},
       "<d>/t.1002.exr", "<d>/t.1002.exr", false},
      {"the coverage mask", {"<d>/source.obj", "<d>/target.obj", "--coverage", "<d>/D.exr", "--map", "<d>/D.exr", "<d>/o.exr"},
       "<d>/D.exr", "<d>/D.exr", false},
      {"the asset onto the source", {"<d>/source.obj", "<d>/target.obj", "--map", "<d>/D.exr", "<d>/o.exr", "--write-asset", "<d>/source.obj"},
       "<d>/source.obj", "<d>/source.obj", false},
      {"the asset onto the target", {"<d>/source.obj", "<d>/target.obj", "--map", "<d>/D.exr", "<d>/o.exr", "--write-asset", "<d>/target.obj"},
       "<d>/target.obj", "<d>/target.obj", false},
      {"classic operands with an option",
       {"<d>/source.obj", "<d>/target.obj", "<d>/D.exr", "<d>/S.exr", "<d>/S.exr", "<d>/D.exr", "<d>/So.exr", "<d>/Ro.exr"},
       "<d>/D.exr", "<d>/D.exr", false},
      {"the asset's MTL file onto the source's library",
       {"<d>/m.obj", "<d>/target.obj", "--map", "<d>/S.exr", "<d>/o.exr", "--write-asset", "<d>/lib.obj"},
       "<d>/lib.mtl", "<d>/lib.mtl", true},
      {"the asset's MTL file onto the target's library",
       {"<d>/source.obj", "<d>/mt.obj", "--map", "<d>/S.exr", "<d>/o.exr", "--write-asset", "<d>/tlib.obj"},
       "<d>/tlib.mtl", "<d>/tlib.mtl", true},
      {"a map onto a material's texture", {"<d>/m.obj", "<d>/target.obj", "--map", "@map_Kd", "<d>/D.exr"}, "<d>/D.exr",
       "<d>/D.exr", true},
  };
  const auto place = [&](std::string text) {
    for (std::size_t at; (at = text.find("<d>")) != std::string::npos;) text.replace(at, 3, d);
    return text;
  };
  std::vector<std::string> before = ListDir(d);
  std::vector<std::string> contents;
  for (const std::string& name : before) {
    contents.push_back(std::filesystem::is_regular_file(dir / name) ? ReadText(dir / name) : "");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--seed", "1", "--no-progress"};
    for (const std::string& a : c.args) args.push_back(place(a));
    const auto r = RunTool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "texshift: error: " + place(c.output) + ": would overwrite the input " + place(c.input) + "\n");
    if (c.afterMeshes) {
      EXPECT_EQ(r.out.rfind("LoadObj ", 0), 0u) << r.out;
      EXPECT_EQ(r.out.find("load texture"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ListDir(d), before);
    for (std::size_t k = 0; k < before.size(); ++k) {
      if (!contents[k].empty()) {
        EXPECT_TRUE(ReadText(dir / before[k]) == contents[k]) << before[k];
      }
    }
  }
  // The same meshes and maps with outputs elsewhere run.
  const auto r = RunTool({"--method", "sample", "--seed", "1", "--no-progress", dir / "m.obj", dir / "mt.obj", "--map", "@map_Kd", dir / "sub/o.exr",
                          "--write-asset", dir / "sub/a.obj"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A run that fails leaves every earlier output as it was, whether the
// failure is seen before anything is read or only as the outputs go in place.
TEST_F(CommitRun, AFailedRunLeavesEveryDestinationAsItWas) {
  struct Case {
    const char* name;
    std::string blocked;  // made a folder before the run
    std::vector<std::string> outputs;
    std::string failing;
  };
  // The first is seen before anything is read, the second only as the
  // outputs go in place.
  const Case cases[] = {
      {"second output is a folder", "dir.exr", {"keep.exr", "dir.exr"}, "dir.exr"},
      {"output tile is a folder", "t.1001.exr", {"keep.exr", "t.<UDIM>.exr"}, "t.1001.exr"},
  };
  for (const Case& c : cases) {
    TempDir out;
    WriteText(out / "keep.exr", "old");
    std::filesystem::create_directory(out / c.blocked);
    std::vector<std::string> args = {"--method", "sample", "--seed", "1", In("source.obj"), In("target.obj")};
    for (const std::string& o : c.outputs) args.insert(args.end(), {"--map", In("D.exr"), out / o});
    const auto r = RunTool(args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err.rfind("texshift: error: " + (out / c.failing) + ": ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(ReadText(out / "keep.exr"), "old") << c.name;
    std::vector<std::string> expected = {c.blocked, "keep.exr"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(out.path), expected) << c.name;
  }
}

// A stop that arrives while the outputs go in place is held until they all
// are, or (here, arriving first) until every destination is as it was; then
// it ends the run as it would have.
TEST_F(CommitRun, ASignalDuringTheCommitLeavesNoMixedSet) {
  for (const bool eightArguments : {false, true}) {
    TempDir out;
    for (const char* name : {"Do.exr", "So.exr", "Ro.exr"}) WriteText(out / name, std::string("old ") + name);
    std::vector<std::string> args = {In("source.obj"), In("target.obj")};
    if (eightArguments) {
      args.insert(args.end(), {In("D.exr"), In("S.exr"), In("R.exr"), out / "Do.exr", out / "So.exr", out / "Ro.exr"});
    } else {
      for (const char* name : {"D", "S", "R"}) {
        args.insert(args.end(), {"--map", In(std::string(name) + ".exr"), out / (std::string(name) + "o.exr")});
      }
    }
    const auto r = RunTool(args, {"TEXSHIFT_TEST_SIGNAL_AT_COMMIT=" + std::to_string(SIGTERM)});
    EXPECT_EQ(r.status, -1) << "ended by the signal";
    // The eight-argument form puts each output in place at its own step: the
    // stop, held at the first of them, leaves all three as they were too.
    for (const char* name : {"Do.exr", "So.exr", "Ro.exr"}) {
      EXPECT_EQ(ReadText(out / name), std::string("old ") + name) << eightArguments;
    }
    EXPECT_EQ(ListDir(out.path), (std::vector<std::string>{"Do.exr", "Ro.exr", "So.exr"})) << eightArguments;
  }
}

}  // namespace
}  // namespace texshift
