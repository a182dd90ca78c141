// Hostile inputs given to the tool: each is refused with one error line and
// the documented status, never a hang, a crash or a silent wrong result.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <half.h>
#include <sys/stat.h>

#include "app/app_support.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ListDir;
using testing::Quoted;
using testing::ReadText;
using testing::RunShell;
using testing::RunTool;
using testing::TempDir;
using testing::WriteText;

// An EXR of 8 × 8 half texels with exactly the channels `names`.
void WriteChannels(const std::string& path, const std::vector<std::string>& names) {
  Imf::Header header(8, 8);
  std::vector<half> values(64, half(0.5f));
  Imf::FrameBuffer frame;
  for (const std::string& name : names) {
    header.channels().insert(name, Imf::Channel(Imf::HALF));
    frame.insert(name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(values.data()), sizeof(half), 8 * sizeof(half)));
  }
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(frame);
  file.writePixels(8);
}

// A one-triangle OBJ whose first face is `face` (after three vertices and
// three texture coordinates), then `more` as it is.
std::string Obj(const std::string& face, const std::string& more = "") {
  return "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n" + face + "\n" + more;
}

// The small example case, files of every hostile kind, written once.
class HostileInput : public testing::SmallCase {
 protected:
  static void SetUpTestSuite() {
    SmallCase::SetUpTestSuite();
    for (const char* name : {"fifo.obj", "fifo.exr", "fifo.png"}) ::mkfifo(In(name).c_str(), 0600);
    for (const char* name : {"zero.obj", "zero.exr", "zero.png"}) std::filesystem::create_symlink("/dev/zero", In(name));
    for (const char* name : {"dir.obj", "dir.exr"}) std::filesystem::create_directory(In(name));
  }
  static std::vector<std::string> Classic(const TempDir& out) {
    return {In("source.obj"), In("target.obj"), In("D.exr"), In("S.exr"), In("R.exr"),
            out / "Do.exr",   out / "So.exr",   out / "Ro.exr"};
  }
  // Expects a failed run: `status`, stderr exactly `err`, and no file in `out`.
  static void ExpectRefused(const testing::RunResult& r, int status, const std::string& err, const TempDir& out) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(ListDir(out.path), std::vector<std::string>{});
  }
};

// Not regular files, in every place an input is read: refused before
// anything is read from them (a FIFO would block the run for ever, /dev/zero
// would be read until memory runs out). `timeout` ends a run that hangs.
TEST_F(HostileInput, InputsThatAreNotRegularFilesAreRefused) {
  struct Case {
    const char* file;
    int slot;  // which argument of the classic form it replaces; -1: a --map input
    bool classic;
    const char* reason;
  };
  const Case cases[] = {
      {"fifo.obj", 0, false, "not a regular file (a FIFO)"},
      {"fifo.obj", 1, true, "not a regular file (a FIFO)"},
      {"zero.obj", 0, true, "not a regular file (a character device)"},
      {"zero.obj", 1, false, "not a regular file (a character device)"},
      {"dir.obj", 0, false, "cannot read: Is a directory"},
      {"fifo.exr", -1, false, "not a regular file (a FIFO)"},
      {"fifo.exr", 2, true, "not a regular file (a FIFO)"},
      {"fifo.exr", 4, true, "not a regular file (a FIFO)"},
      {"zero.exr", -1, false, "not a regular file (a character device)"},
      {"zero.exr", 3, true, "not a regular file (a character device)"},
      {"dir.exr", -1, false, "cannot read: Is a directory"},
      {"fifo.png", -1, false, "not a regular file (a FIFO)"},
      {"zero.png", -1, false, "not a regular file (a character device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " in slot " + std::to_string(c.slot) + (c.classic ? ", classic" : ""));
    TempDir out;
    std::vector<std::string> args = Classic(out);
    if (c.slot >= 0) args[static_cast<std::size_t>(c.slot)] = In(c.file);
    if (!c.classic) {
      args = {"--method", "sample", "--seed", "1", args[0], args[1], "--map", c.slot < 0 ? In(c.file) : args[2], out / "o.exr"};
    }
    const std::string bad = In(c.file);
    const auto r = RunShell("exec timeout 60 \"$T\" " + Quoted(args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "texshift: error: " + bad + ": " + c.reason + "\n");
    EXPECT_EQ(ListDir(out.path), std::vector<std::string>{});
  }
}

// A tile of an input tile set that is not a regular file would be taken for
// a missing tile and its texels lost: the run is refused, naming the tile.
TEST_F(HostileInput, TileThatIsNotARegularFileIsRefused) {
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {{"directory", "is a directory"},
                        {"dangling link", "is a link to nothing"},
                        {"FIFO", "is not a regular file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tiles, out;
    std::filesystem::copy_file(In("D.exr"), tiles / "t.1001.exr");
    const std::string odd = tiles / "t.1002.exr";
    if (std::string(c.name) == "directory") std::filesystem::create_directory(odd);
    if (std::string(c.name) == "dangling link") std::filesystem::create_symlink(tiles / "gone.exr", odd);
    if (std::string(c.name) == "FIFO") ::mkfifo(odd.c_str(), 0600);
    const auto r = RunTool({In("source.obj"), In("target.obj"), "--map", tiles / "t.<UDIM>.exr", out / "o.exr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tile " + odd + " " + c.reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(ListDir(out.path), std::vector<std::string>{});
  }
}

// File names that cannot be right are option errors, found before any file
// is opened: status 2, one line, nothing written.
TEST_F(HostileInput, BadFileNamesAreOptionErrors) {
  TempDir out;
  const std::string d = In("D.exr"), o = out / "o.exr";
  const std::string src = In("source.obj"), tar = In("target.obj");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string known = " (known: .exr, .png, .tif, .tiff, .tx, .tga, .jpg, .jpeg, .bmp, .hdr)";
  const Case cases[] = {
      {{src, tar, "--map", d, ""}, "argument 5 is empty (after " + d + "): an empty string names no file"},
      {{src, tar, "--map", "", o}, "argument 4 is empty (after --map): an empty string names no file"},
      {{"--seed", "1", "", tar, "--map", d, o}, "argument 3 is empty (after 1): an empty string names no file"},
      {{"", tar, d, d, d, o, o, o}, "argument 1 is empty: an empty string names no file"},
      {{src, tar, d, d, d, o, "", o}, "argument 7 is empty (after " + o + "): an empty string names no file"},
      {{"--coverage", "", src, tar, "--map", d, o},
       "argument 2 is empty (after --coverage): an empty string names no file"},
      {{src, tar, "--map", d, "--"}, "--map " + d + ": its output file is missing (\"--\" is not a file name)"},
      {{src, tar, "--map", d, out / "o.xyz"}, out / "o.xyz: unknown image extension \".xyz\"" + known},
      {{src, tar, "--map", In("D.xyz"), o}, In("D.xyz") + ": unknown image extension \".xyz\"" + known},
      {{"--coverage", out / "mask", src, tar, "--map", d, o}, out / "mask: no file extension" + known},
      {{"--seed", "1", src, tar, d, d, d, o, o, out / "Ro.exx"}, out / "Ro.exx: unknown image extension \".exx\"" + known},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quoted(c.args));
    const auto r = RunTool(c.args);
    ExpectRefused(r, 2, "texshift: error: " + c.err + "\n", out);
    EXPECT_EQ(r.out, "");
  }
}

// An EXR map with no colour channel would come out black, like a result:
// refused with the channels it has, in both forms. A luminance map is fine.
// The classic form reads colour only: a file without R, G, B or Y is
// refused. The extended form reads channels by name and carries any.
TEST_F(HostileInput, ExrWithoutColourChannelsIsRefusedByTheClassicForm) {
  TempDir maps;
  WriteChannels(maps / "alpha.exr", {"A"});
  WriteChannels(maps / "uv.exr", {"U", "V"});
  WriteChannels(maps / "grey.exr", {"Y"});
  struct Case {
    const char* file;
    bool classic;
    const char* reason;  // empty: carried
  };
  const Case cases[] = {{"alpha.exr", false, ""},
                        {"alpha.exr", true, "no R, G, B or Y channel (has A)"},
                        {"uv.exr", true, "no R, G, B or Y channel (has U, V)"},
                        {"uv.exr", false, ""},
                        {"grey.exr", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.classic ? ", classic" : ""));
    TempDir out;
    std::vector<std::string> args = Classic(out);
    args[2] = maps / c.file;
    if (!c.classic) args = {"--method", "sample", "--seed", "1", args[0], args[1], "--map", args[2], out / "o.exr"};
    const auto r = RunTool(args);
    if (*c.reason == '\0') {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    ExpectRefused(r, 1, "texshift: error: " + args[c.classic ? 2 : 5] + ": " + c.reason + "\n", out);
  }
}

// Face indices beyond a 32-bit int are wrapped by the OBJ library's atoi
// (4294967297 reads as vertex 1): refused with the line and the number, in
// the source and the target, whether the text is parsed whole or in pieces.
TEST_F(HostileInput, FaceIndicesBeyondThirtyTwoBitsAreRefused) {
  struct Case {
    const char* face;
    const char* reason;
  };
  const Case cases[] = {{"f 4294967297/1 2/2 3/3", "line 8: vertex index 4294967297 is out of range"},
                        {"f 1/1 4294967296/2 3/3", "line 8: vertex index 4294967296 is out of range"},
                        {"f 1/1 2/2 2147483648/3", "line 8: vertex index 2147483648 is out of range"},
                        {"f -2147483649/1 2/2 3/3", "line 8: vertex index -2147483649 is out of range"},
                        {"f 1/4294967297 2/2 3/3", "line 8: texture coordinate index 4294967297 is out of range"},
                        {"f 1//99999999999 2/2 3/3", "line 8: normal index 99999999999 is out of range"}};
  for (const Case& c : cases) {
    for (const int slot : {0, 1}) {
      SCOPED_TRACE(std::string(c.face) + (slot == 0 ? " in the source" : " in the target"));
      TempDir out;
      WriteText(out / "mesh.obj", Obj(c.face));
      std::vector<std::string> args = Classic(out);
      args[static_cast<std::size_t>(slot)] = out / "mesh.obj";
      const auto r = RunTool(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "texshift: error: " + args[static_cast<std::size_t>(slot)] + ": " + c.reason + "\n");
      EXPECT_EQ(ListDir(out.path), std::vector<std::string>{"mesh.obj"});
    }
  }
  // The largest index an int holds is an ordinary index out of the mesh's range.
  TempDir out;
  WriteText(out / "mesh.obj", Obj("f 2147483647/1 2/2 3/3"));
  std::vector<std::string> args = Classic(out);
  args[0] = out / "mesh.obj";
  const auto r = RunTool(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vertex index 2147483646 outside [0, 3)"), std::string::npos) << r.err;
}

// `text` without its lines that start with `start`.
std::string DropLines(const std::string& text, const std::string& start) {
  std::string kept;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    if (text.compare(at, start.size(), start) != 0) kept += text.substr(at, end - at);
    at = end;
  }
  return kept;
}

// The mesh is the first object of the file; the others are left out with a
// warning line on standard error, the step log as before.
// The eight-argument form reads the first object only, and says how much it
// leaves out; the extended form reads every object, in file order.
TEST_F(HostileInput, ObjectsAfterTheFirstAreLeftOutWithAWarningOrRead) {
  TempDir out;
  const std::string one = out / "one.obj", three = out / "three.obj";
  WriteText(one, "o a\n" + Obj("f 1/1 3/3 2/2"));
  WriteText(three, "o a\n" + Obj("f 1/1 3/3 2/2", "o b\nf 1/1 2/2 3/3 1/1\no c\nf 3/3 2/2 1/1\n"));
  for (const bool classic : {true, false}) {
    SCOPED_TRACE(classic ? "classic" : "options");
    std::string outs[2];
    for (int k = 0; k < 2; ++k) {
      WriteText(out / "mesh.obj", ReadText(k == 0 ? one : three));
      std::vector<std::string> args = Classic(out);
      args[1] = out / "mesh.obj";
      if (!classic) args = {"--method", "sample", "--seed", "1", args[0], args[1], "--map", args[2], args[5]};
      const auto r = RunTool(args);
      ASSERT_EQ(r.status, 0) << r.err;
      outs[k] = r.out;
      const bool warned = classic && k == 1;
      // A target of a few triangles matches no part of the source: the
      // extended form warns on its figures (run_warnings), never on objects.
      std::string err = r.err;
      if (!classic) err = DropLines(err, "texshift: warning: ");
      EXPECT_EQ(err, warned ? "texshift: warning: " + out / "mesh.obj" +
                                  ": 2 more objects (3 faces) ignored; the extended form reads every object\n"
                            : "");
      if (!classic) {
        EXPECT_EQ(r.err.find("objects"), std::string::npos) << r.err;
      }
    }
    if (classic) {
      EXPECT_EQ(outs[1], outs[0]);
    } else {
      EXPECT_NE(outs[1].find("\nF:5 3\n"), std::string::npos) << "two, two and one faces: " << outs[1];
    }
  }
}

}  // namespace
}  // namespace texshift
