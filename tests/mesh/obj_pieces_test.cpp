// OBJ text parsed in pieces side by side must give exactly the records of one
// parse: on texts built around the state the library carries across lines,
// on the fuzz seeds and kept regressions, and on generated meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "generated_meshes.hpp"
#include "fuzz/fuzz_input.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ReadText;
using testing::TempDir;

// Compares `text` parsed whole with every cut into 2 to `maxPieces` pieces;
// returns how many of those were joined from pieces.
int ExpectSameInPieces(const std::string& text, std::size_t maxPieces) {
  // Counts only the cuts that were really joined, so a caller can tell a true join from a fallback
  // to one parse. The records must be the same either way, and so a difference alone would not
  // show which of the two ran.
  int joinedCount = 0;
  // Starts at 2 because one piece is the whole parse itself. With `maxPieces` 9 the loop makes 8
  // cuts, of 2, 3 and so on up to 9 pieces, and the result lies between 0 and 8.
  for (std::size_t pieces = 2; pieces <= maxPieces; ++pieces) {
    SCOPED_TRACE("pieces " + std::to_string(pieces));
    // Starts as false for each cut, so that one joined cut cannot be counted again for the next.
    bool joined = false;
    // An empty string means no difference. EXPECT rather than ASSERT lets the remaining cuts run
    // after a mismatch, and the trace above names the piece count that failed.
    EXPECT_EQ(fuzz::ObjPiecesDifference(text, pieces, joined), "");
    joinedCount += joined ? 1 : 0;
  }
  return joinedCount;
}

using testing::Bytes;
using testing::Repeat;

// Three positions and three texture coordinates, without a face or a normal. Each repetition
// raises both counts by 3: absolute indices 1 to 3 keep naming the first copy, while -3 to -1 name
// the newest one. After the sixth copy 18 positions are read, so -3 means position 16; a piece
// starting there needs the counts of the pieces before it.
const std::string kTri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";

// One text with the outcome expected of all its cuts alike: either every one is joined or none is,
// wherever the cuts happen to fall.
struct PiecesCase {
  const char* name;
  std::string text;
  bool joins;  // whether the pieces can be joined (else one parse is taken)
};

// Every case is long enough for each piece to hold a few lines.
const std::vector<PiecesCase>& Cases() {
  // Several cases come in pairs around a limit. 2147483647 still fits an int and joins, while
  // 4294967293 is 2^32 - 3, which would wrap to -3 in 32 bits, and is refused. Quads may name
  // positions read later in their own group, but in the case that falls back, group `a` ends with
  // no position read and its quad names 13, the first position of the fourth repetition in group
  // `b`. Index 99 is beyond the 32 positions of its text.
  static const std::vector<PiecesCase> cases = {
      {"absolute triangles", Repeat(kTri + "f 1/1 2/2 3/3\n", 12), true},
      {"relative indices against running counts",
       Repeat(kTri + "f -3/-3 -2/-2 -1/-1\nf -1/-1/-2 -2/-2 -3//-1\n", 12), true},
      {"numbers beyond int refused, the text cut or whole",
       Repeat(kTri + "f 4294967293/4294967293 4294967294/00004294967294 4294967295/4294967295\n"
                     "f 1/1 2/2 99999999999999999999/3\nf 1/1 2/2 3/0004294967295\n",
              12),
       false},
      {"ten-digit numbers within int",
       Repeat(kTri + "f 0000000001/1 2/0000000002 2147483647/3\nf -0000000003/-3 -2/-2 -1/-1\n", 12), true},
      {"mixed relative and absolute corners",
       "v 0 0 0\nvt 0 0\n" + Repeat(kTri + "f 1/-1 -2/1 -1/-3\n", 12), true},
      {"smoothing groups across pieces",
       "s 4\n" + Repeat(kTri + "f 1/1 2/2 3/3\nf 2/2 3/3 1/1\n", 6) + "s off\n" +
           Repeat(kTri + "f 1/1 2/2 3/3\n", 6) + "s 7\n" + Repeat(kTri + "f -3/1 -2/2 -1/3\n", 6),
       true},
      {"odd smoothing lines", Repeat("s\ns -3\ns 12abc\n" + kTri + "f 1/1 2/2 3/3\n", 8), true},
      {"smoothing lines with nothing after the blank change nothing",
       "s 5\n" + Repeat(kTri + "f 1/1 2/2 3/3\ns \nf 2/2 3/3 1/1\ns \t\r\nf 3/3 1/1 2/2\n" +
                             Bytes("s \0 9\n") + "f 1/1 3/3 2/2\ns \rf 1/1 2/2 3/3\n",
                         8) +
           "s 2\n" + Repeat(kTri + "s \nf 1/1 2/2 3/3\n", 8),
       true},
      {"groups and objects spanning pieces",
       kTri + "f 1/1 2/2 3/3\ng  first  part\n" + Repeat(kTri + "f 1/1 2/2 3/3\n", 10) +
           "o the object\n" + Repeat(kTri + "f 4/4 5/5 6/6\n", 10) + "g\ng \no \n" +
           Repeat(kTri + "f 1/1 2/2 3/3\n", 4) + "g last\n",
       true},
      {"empty groups and a group of one face",
       Repeat("g a\ng b\n" + kTri + "o c\nf 1/1 2/2 3/3\ng d\n", 8), true},
      {"quads split by positions read later in their group",
       Repeat("g q\nf 1/1 2/2 3/3 4/1\nv 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
              "f -4/1 -3/2 -2/3 -1/3\nv 0 0 0\nv 1 0 0\nv 1 3 0\nv 0 1 0\nf -1/-1 -2/-2 -3/-3 -4/-3\n",
              8),
       true},
      {"quads with corners read before them",
       Repeat("v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
              "f -4/1 -3/2 -2/3 -1/3\nf -1/1 -2/2 -3/3 -4/3\nf 1/1 2/2 3/3 4/1\n",
              8),
       true},
      {"quads with forward references in the last group",
       "f 1/1 2/2 3/3 4/1\n" + Repeat("f 1/1 2/2 3/3 4/1\n", 20) + Repeat(kTri + "v 5 5 5\n", 4),
       true},
      {"a quad whose corners are read after its group ends",
       "g a\n" + Repeat("f 1/1 2/2 3/3\n", 12) + "f 1/1 2/2 3/3 13/1\ng b\n" +
           Repeat(kTri + "v 0 0 1\nf -1/1 -2/2 -3/3\n", 6),
       false},
      {"a quad beyond the vertices", Repeat(kTri + "v 1 1 0\nf 1/1 2/2 3/3 4/1\n", 8) + "f 1 2 3 99\n",
       false},
      {"colours, three-component texcoords, normals, materials and comments",
       Repeat("v 0 0 0 1 0 0\nv 1 0 0\nv 0 1 0 0.5 0.5 0.5\nvt 0 0 1\nvt 1 0\nvt 0 1 0.5\n"
              "vn 0 0 1\n# comment f 1 2 3\nusemtl red\nmtllib x.mtl\nf 1/1/1 2/2/1 3/3/-1\n",
              10),
       true},
      {"CRLF, lone CR and blank lines",
       Repeat("v 0 0 0\r\nv 1 0 0\rv 0 1 0\r\n\r\n \t\r\nvt 0 0\r\nvt 1 0\nvt 0 1\r"
              "f -3/-3 -2/-2 -1/-1\r\ns 2\r",
              12),
       true},
      {"backslashes and NULs inside lines",
       Repeat(kTri + "# f 1 2 3 \\\nf 1/1 2/2 3/3\ng a\\\no b \\\n" + Bytes("f 1/1 2/2 3/3\0 4 5\n") +
                  Bytes("g n\0ame\nv 1 2 3\0 9\ns 3\0 1\n"),
              10),
       true},
      {"last line without a line end", Repeat(kTri + "f 1/1 2/2 3/3\n", 10) + "f 3/3 2/2 1/1", true},
      {"degenerate faces", Repeat(kTri + "f 1/1 2/2\nf 1/1 2/2 3/3\n", 10), false},
      {"lines and points", Repeat(kTri + "l 1 2\np 3\nf 1/1 2/2 3/3\n", 10), false},
      {"tags", Repeat(kTri + "t crease 2/1/0 1 2 0.5\nf 1/1 2/2 3/3\n", 10), false},
      {"pentagons", Repeat(kTri + "v 1 1 0\nv 0.5 2 0\nf 1 2 4 5 3\n", 10), false},
      {"a parse error late in the text", Repeat(kTri + "f 1/1 2/2 3/3\n", 10) + "f 0 1 2\n", false},
      {"a face of too many corners", Repeat(kTri + "f 1/1 2/2 3/3\n", 10) + "f" + Repeat(" 1", 1100) + "\n",
       false},
      {"skin weights", Repeat(kTri + "vw 0 1e30 0.5\nf 1/1 2/2 3/3\n", 10), true},
  };
  // The list is static, so the returned reference stays valid after the call.
  return cases;
}

TEST(ObjPieces, JoinedRecordsEqualOneParse) {
  for (const PiecesCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // 9 is tied to the 8 expected below: cuts into 2 to 9 pieces make 8 runs. Changing one means
    // changing the other.
    const int joined = ExpectSameInPieces(c.text, 9);
    if (c.joins) {
      EXPECT_EQ(joined, 8) << "every cut should have been joined";
    } else {
      // A text that cannot be joined must be refused at every cut, also when the offending line
      // stands only at the very end, as with `f 0 1 2`.
      EXPECT_EQ(joined, 0) << "no cut should have been joined";
    }
  }
}

// Only equality is checked here. The count of joined cuts is ignored, since these texts may hold
// statements that force one parse.
TEST(ObjPieces, EverySeedAndKeptRegressionParsesTheSameInPieces) {
  TempDir dir;
  const std::string command = std::string(TEXSHIFT_SEED_WRITER) + " " + dir.path + " >/dev/null";
  // Stops the test at once when the seed writer fails, because the loops below read the directory
  // it fills.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "obj")) files.push_back(entry.path());
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(TEXSHIFT_FUZZ_REGRESSIONS) / "obj")) {
    // Seeds and regressions go into one list, so both get the same check; the seed paths are valid
    // only while `dir` lives.
    files.push_back(entry.path());
  }
  // Guards against passing with next to nothing compared, as would happen if the directories were
  // almost empty.
  ASSERT_GT(files.size(), 10u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    ExpectSameInPieces(ReadText(file.string()), 7);
  }
}

// The generated meshes, with and without normals, join from pieces. A
// directory named by TEXSHIFT_PIECES_MESHES adds its OBJ files (the
// benchmark's meshes, say).
TEST(ObjPieces, GeneratedMeshesJoinFromPieces) {
  // Must outlive the loop, since the meshes are written into this directory and read back one at a
  // time.
  TempDir dir;
  for (const std::string& file : testing::WriteGeneratedObjMeshes(dir.path)) {
    SCOPED_TRACE(file);
    const std::string text = ReadText(file);
    // A few widely spaced counts instead of every one, reaching 16 where the handwritten cases
    // stop at 9.
    for (const std::size_t pieces : {2, 5, 16}) {
      bool joined = false;
      EXPECT_EQ(fuzz::ObjPiecesDifference(text, pieces, joined), "");
      // Equality alone would also hold if the text fell back to one parse, so joining is demanded
      // separately for each count.
      EXPECT_TRUE(joined);
    }
  }
}

}  // namespace
}  // namespace texshift
