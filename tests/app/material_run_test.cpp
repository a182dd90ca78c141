// Maps read from the source's materials (--map @NAME) and the asset written
// with the maps (--write-asset), end to end on a small square cut into two
// materials.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <tiny_gltf.h>
#include <zlib.h>

#include "mesh/gltf_asset.hpp"
#include "app/inputs.hpp"
#include "app/material_inputs.hpp"
#include "app/options.hpp"
#include "app/run.hpp"
#include "app/step.hpp"
#include "exr_files.hpp"
#include "map_io.hpp"
#include "texture/map_file.hpp"
#include "texture/texture.hpp"
#include "mesh_formats.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ReadRgbaExr;
using testing::ReadText;
using testing::RunTool;
using testing::TempDir;
using testing::WriteText;

// An even count puts x = 0.5 on a grid line, so no square straddles the two materials. Every
// coordinate is a multiple of 1/16 = 0.0625, which the six decimals of std::to_string print
// exactly.
constexpr int kSquares = 16;  // per side; the materials meet at x = 0.5
constexpr int kTexels = 64;   // per side of every texture

using UV = std::array<double, 2>;

// The unit square cut into kSquares² squares of two triangles, each corner
// with a texture coordinate of its own: uv(x, y, right) where `right` says
// the face lies in x > 0.5. Faces in x < 0.5 use material `left`, the others
// `rightName` (none when empty); the left faces come first.
std::string SquareObj(const std::function<UV(double, double, bool)>& uv, const std::string& left,
                      const std::string& rightName, const std::string& header) {
  // Faces are gathered by side, f[0] left and f[1] right, so that each group can follow its own
  // usemtl line although the loops below meet both sides in every row.
  std::string v, vt, f[2];
  int corner = 0;
  for (int j = 0; j <= kSquares; ++j) {
    for (int i = 0; i <= kSquares; ++i) {
      v += "v " + std::to_string(double(i) / kSquares) + " " + std::to_string(double(j) / kSquares) + " 0\n";
    }
  }
  // Matches the order in which the vertices were written, x fastest, and OBJ's counting from 1:
  // corner (0, 0) is 1, (16, 0) is 17 and (0, 1) is 18.
  const auto index = [](int i, int j) { return 1 + i + j * (kSquares + 1); };
  for (int j = 0; j < kSquares; ++j) {
    for (int i = 0; i < kSquares; ++i) {
      // The side is decided per square, not per corner: square 7 ends at x = 0.5 and is left,
      // square 8 starts there and is right. Corners at x = 0.5 are thus passed to uv once with
      // each value of `right`.
      const bool right = 2 * i >= kSquares;
      const int quad[2][3][2] = {{{i, j}, {i + 1, j}, {i + 1, j + 1}}, {{i, j}, {i + 1, j + 1}, {i, j + 1}}};
      for (const auto& tri : quad) {
        std::string face = "f";
        for (const auto& c : tri) {
          const UV t = uv(double(c[0]) / kSquares, double(c[1]) / kSquares, right);
          vt += "vt " + std::to_string(t[0]) + " " + std::to_string(t[1]) + "\n";
          // Positions are shared between faces but texture coordinates are not: each corner takes
          // the next vt, and the increment before use makes the first one 1.
          face += " " + std::to_string(index(c[0], c[1])) + "/" + std::to_string(++corner);
        }
        f[right] += face + "\n";
      }
    }
  }
  // An empty name writes no usemtl line. In OBJ a material stays in force until the next usemtl,
  // so SquareObj(Plain, "a", "", ...) gives the whole square material a, not just its left half.
  const std::string useLeft = left.empty() ? "" : "usemtl " + left + "\n";
  const std::string useRight = rightName.empty() ? "" : "usemtl " + rightName + "\n";
  return header + v + vt + useLeft + f[0] + useRight + f[1];
}

// A texel's value along x: rising on the left, falling on the right and
// flat for three texels either side of the middle, so that a lookup near
// x = 0.5 reads the same whether or not the other side is in its chart.
float Column(int x) { return x < 29 ? float(x) : x > 34 ? float(100 - x) : 29.0f; }

// kTexels² texture, mirrored left to right when `mirrored`.
void WriteTexture(const std::string& path, bool mirrored) {
  std::vector<Imf::Rgba> px;
  for (int y = 0; y < kTexels; ++y) {
    for (int x = 0; x < kTexels; ++x) {
      // Mirrored, texel 0 holds Column(63) = 37 and texel 63 holds Column(0) = 0. The left half
      // has values up to 29 and the right, outside the flat middle, values from 37 to 65, so
      // reading the wrong side shows.
      const float c = Column(mirrored ? kTexels - 1 - x : x);
      // Red holds the row, green the column value and blue a mix of both, so a slip along either
      // axis changes some channel. Alpha is 1 everywhere, which lets the tests take an output
      // alpha of 0 as a texel that read nothing.
      px.emplace_back(float(y) / kTexels, c / 100.0f, std::fmod(c * float(y), 17.0f) / 17.0f, 1.0f);
    }
  }
  testing::WriteRgbaExr(path, 0, 0, kTexels, kTexels, px);
}

// A w × h grey PNG file's bytes.
std::string GreyPng(std::uint32_t w, std::uint32_t h, int base = 100) {
  // PNG stores its integers with the highest byte first, whatever the machine's order: 64 becomes
  // the bytes 0, 0, 0, 64.
  const auto be = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    // The checksum covers the type and the data, while the length written in front counts the data
    // alone.
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be(static_cast<std::uint32_t>(data.size())) + body + be(static_cast<std::uint32_t>(crc));
  };
  std::string raw;
  // Each row starts with a filter byte of 0, meaning unfiltered. The grey rises by one per row:
  // base 100 and 4 rows give 100 to 103. Keep base + h - 1 within 255, or the values wrap round.
  for (std::uint32_t y = 0; y < h; ++y) raw += std::string(1, '\0') + std::string(w, char(base + int(y)));
  std::vector<Bytef> packed(compressBound(static_cast<uLong>(raw.size())));
  // compress reads `size` as the room available and overwrites it with the bytes produced; only
  // that many go into the IDAT chunk.
  uLongf size = static_cast<uLongf>(packed.size());
  compress(packed.data(), &size, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  // After the two sizes come 8 bits per sample and colour type 0, grey; the remaining zeros are
  // the standard compression and filter methods and no interlacing.
  const std::string header = be(w) + be(h) + std::string{8, 0, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
         chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), size)) + chunk("IEND", "");
}

UV Plain(double x, double y, bool) { return {x, y}; }
// Folds the right half onto u from 0 to 0.5, on top of the left half, so only the material tells
// which texture a face reads. With the mirrored texture the fold cancels out: x = 48.5/64 maps to
// u = 15.5/64, and texel 15 there holds Column(48), as the plain layout would read.
UV MirroredRight(double x, double y, bool right) { return {right ? 1.0 - x : x, y}; }
// Used for the target, so that source x runs along v of the output. A map copied without going
// through the surface would not match.
UV Transposed(double x, double y, bool) { return {y, x}; }

// Each test gets a fresh folder with both textures and a target without materials; the test adds
// its own source OBJ and MTL and names files through In. Runs in one test share that folder, so a
// later run sees the earlier outputs.
class MaterialRun : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTexture(dir / "t.exr", false);
    WriteTexture(dir / "mirrored.exr", true);
    // The header "o square\n" is nine characters long, and the OBJ asset test cuts exactly that
    // many off this file.
    WriteText(dir / "target.obj", SquareObj(Transposed, "", "", "o square\n"));
  }
  std::string In(const std::string& name) const { return dir / name; }
  // A run of the per-texel method from `source` with `maps` (IN OUT ...).
  testing::RunResult Run(const std::string& source, std::vector<std::string> maps, std::vector<std::string> more = {},
                         const std::string& method = "texel") {
    // The seed is fixed so that two runs differ only through their sources and maps, which the
    // image comparisons rely on.
    std::vector<std::string> args = {"--method", method, "--seed", "3", "--no-progress", In(source), In("target.obj")};
    // Inputs are passed on as they are, since they may be @NAME, so a caller wraps real files in
    // In itself; outputs are always placed in the test's folder. A last entry without a partner is
    // dropped.
    for (std::size_t k = 0; k + 1 < maps.size(); k += 2) {
      args.insert(args.end(), {"--map", maps[k], In(maps[k + 1])});
    }
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }
  TempDir dir;
};

// The same picture is described twice, once with one material and plain UVs, once with the right
// half mirrored in both its UVs and its texture. Both methods must give equal images, which
// happens only if each face reads its own material's texture.
TEST_F(MaterialRun, TwoMaterialsOneMirroredGiveTheOneMaterialResult) {
  WriteText(In("one.mtl"), "newmtl a\nmap_Kd t.exr\n");
  WriteText(In("one.obj"), SquareObj(Plain, "a", "", "mtllib one.mtl\n"));
  WriteText(In("two.mtl"), "newmtl a\nmap_Kd t.exr\nnewmtl b\nmap_Kd mirrored.exr\n");
  WriteText(In("two.obj"), SquareObj(MirroredRight, "a", "b", "mtllib two.mtl\n"));
  // The sampling method reads the nearest texel of each sample: the same
  // samples read mirrored texels on the right.
  auto r = Run("one.obj", {"@map_Kd", "one_sample.exr"}, {}, "sample");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run("two.obj", {"@map_Kd", "two_sample.exr"}, {}, "sample");
  ASSERT_EQ(r.status, 0) << r.err;
  const testing::RgbaImage oneSample = ReadRgbaExr(In("one_sample.exr")), twoSample = ReadRgbaExr(In("two_sample.exr"));
  ASSERT_EQ(oneSample.px.size(), twoSample.px.size());
  int sampleDiffer = 0;
  for (std::size_t i = 0; i < oneSample.px.size(); ++i) {
    // Green is enough here because it carries the column: neighbouring columns outside the flat
    // middle differ by 0.01, ten times the tolerance, while half-float rounding below 1 stays
    // under 0.0005. Alpha must match exactly, so coverage may not differ either.
    sampleDiffer += std::abs(float(oneSample.px[i].g) - float(twoSample.px[i].g)) > 1e-3f ||
                    float(oneSample.px[i].a) != float(twoSample.px[i].a);
  }
  EXPECT_EQ(sampleDiffer, 0);
  r = Run("one.obj", {"@map_Kd", "one.exr"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A map from materials and one from a file share this run, so the layout made for the first must
  // not leak into the second.
  r = Run("two.obj", {"@map_Kd", "two.exr", In("t.exr"), "plain.exr"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("LoadMtl " + In("two.mtl") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(In("mirrored.exr") + "\n"), std::string::npos) << r.out;
  const testing::RgbaImage one = ReadRgbaExr(In("one.exr")), two = ReadRgbaExr(In("two.exr"));
  const testing::RgbaImage plain = ReadRgbaExr(In("plain.exr"));
  ASSERT_EQ(one.px.size(), two.px.size());
  int covered = 0, differ = 0;
  for (std::size_t i = 0; i < one.px.size(); ++i) {
    covered += float(one.px[i].a) == 1.0f;
    // The largest difference over the four channels, so that one wrong channel is enough to count
    // the texel.
    const float d = std::max({std::abs(float(one.px[i].r) - float(two.px[i].r)),
                              std::abs(float(one.px[i].g) - float(two.px[i].g)),
                              std::abs(float(one.px[i].b) - float(two.px[i].b)),
                              std::abs(float(one.px[i].a) - float(two.px[i].a))});
    differ += d > 1e-3f;
  }
  // At least 3686 of the 4096 texels must be covered; two empty images would also show no
  // difference and pass the next check for nothing.
  EXPECT_GT(covered, kTexels * kTexels * 9 / 10);
  EXPECT_EQ(differ, 0);
  // The plain map of the same run reads the source's own UVs: its right
  // half reads the mirrored UVs in the unmirrored texture, so it differs.
  int plainDiffers = 0;
  // At source column 48 the plain map reads texel 15, 0.15 against 0.52. Only the flat columns
  // agree by chance, so about 29 of the 32 right columns differ, some 1856 texels against the 1024
  // asked for.
  for (std::size_t i = 0; i < one.px.size(); ++i) plainDiffers += std::abs(float(one.px[i].g) - float(plain.px[i].g)) > 1e-2f;
  EXPECT_GT(plainDiffers, kTexels * kTexels / 4);
}

// The six classic operands are always files, even named like @NAME.
TEST_F(MaterialRun, ClassicOperandsStartingWithAtAreFiles) {
  // none.mtl is never written, so a run that tried to read the materials would have a missing file
  // to deal with.
  WriteText(In("m.obj"), SquareObj(Plain, "a", "", "mtllib none.mtl\n"));
  std::vector<std::string> args = {In("m.obj"), In("target.obj")};
  for (const char* name : {"@D.exr", "@S.exr", "@R.exr"}) {
    WriteTexture(In(name), false);
    args.push_back(In(name));
  }
  for (const char* name : {"@Do.exr", "@So.exr", "@Ro.exr"}) args.push_back(In(name));
  auto r = RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testing::FileExists(In("@Ro.exr")));
  // An option in front of the same eight operands selects the other way of parsing them, which
  // must also take the @ names as files.
  args.insert(args.begin(), {"--seed", "1"});
  r = RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("LoadMtl"), std::string::npos);
}

// Material b has a colour but no map_Kd. As long as some material has the texture this is not an
// error: the faces of b are left uncovered, with alpha 0.
TEST_F(MaterialRun, AFaceWhoseMaterialLacksTheTextureReadsNothing) {
  WriteText(In("m.mtl"), "newmtl a\nmap_Kd t.exr\nnewmtl b\nKd 1 0 0\n");
  WriteText(In("m.obj"), SquareObj(Plain, "a", "b", "mtllib m.mtl\n"));
  const auto r = Run("m.obj", {"@map_Kd", "out.exr"});
  ASSERT_EQ(r.status, 0) << r.err;
  const testing::RgbaImage out = ReadRgbaExr(In("out.exr"));
  // Target v is source x: rows near the top hold x near 1 (material b).
  for (int y = 0; y < kTexels; ++y) {
    // Row 0 is the top of the image: x = 1 - 0.5/64 = 0.992, in material b. Row 63 gives 0.008, in
    // material a.
    const double x = 1.0 - (y + 0.5) / kTexels;
    // Leaves out rows 29 to 34, three on each side of the border, where a texel may touch faces of
    // both materials. The column loop skips the outermost columns for a like reason, the edge of
    // the square.
    if (std::abs(x - 0.5) < 0.05) continue;
    for (int col = 1; col < kTexels - 1; ++col) {
      EXPECT_EQ(float(out.px[static_cast<std::size_t>(col + y * kTexels)].a), x < 0.5 ? 1.0f : 0.0f) << col << " " << y;
    }
  }
}

// One run with its expected end. Rows with status 0 belong here too: they are odd inputs that must
// still give a map, with a warning or in silence.
struct FailureCase {
  const char* name;
  // When empty, no m.mtl is written at all, which is how the missing file is made.
  std::string mtl;                  // m.mtl; the OBJ names materials a and b
  std::string map;                  // the @NAME map
  std::vector<std::string> extra;   // more arguments
  int status;
  // An empty text demands an empty stderr; any other only has to occur somewhere in it.
  std::string stderrHas;            // "<dir>" stands for the test's folder
};

TEST_F(MaterialRun, MaterialFilesMissingOrOddAreOneLine) {
  const std::vector<FailureCase> cases = {
      {"no MTL file", "", "@map_Kd", {}, 1, "texshift: error: <dir>/m.mtl: cannot open: No such file or directory\n"},
      {"a missing texture", "newmtl a\nmap_Kd t.exr\nnewmtl b\nmap_Kd gone.png\n", "@map_Kd", {}, 1,
       "texshift: error: <dir>/gone.png: material \"b\" map_Kd: no such file\n"},
      {"a device as a texture", "newmtl a\nmap_Kd t.exr\nnewmtl b\nmap_Kd /dev/zero\n", "@map_Kd", {}, 1,
       "texshift: error: /dev/zero: material \"b\" map_Kd: not a regular file (a character device)\n"},
      {"a folder as a texture", "newmtl a\nmap_Kd t.exr\nnewmtl b\nmap_Kd /dev\n", "@map_Kd", {}, 1,
       "texshift: error: /dev: material \"b\" map_Kd: cannot read: Is a directory\n"},
      {"no material has it", "newmtl a\nmap_Kd t.exr\n", "@map_Ks", {}, 1,
       "texshift: error: <dir>/m.obj: no material has texture map_Ks\n"},
      {"an absolute path found beside the mesh", "newmtl a\nmap_Kd /no/such/folder/t.exr\n", "@map_Kd", {}, 0, ""},
      {"an option that changes the lookup", "newmtl a\nmap_Kd -bm 1 -o 0.5 0 0 t.exr\n", "@map_Kd", {}, 0,
       "texshift: warning: <dir>/m.mtl: map_Kd option -o ignored\n"},
      {"an asset of another format", "newmtl a\nmap_Kd t.exr\n", "@map_Kd", {"--write-asset", "x.glb"}, 2,
       "an OBJ target is written as an .obj file"},
  };
  WriteText(In("m.obj"), SquareObj(Plain, "a", "b", "mtllib m.mtl\n"));
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(In("m.mtl").c_str());
    if (!c.mtl.empty()) WriteText(In("m.mtl"), c.mtl);
    const auto r = Run("m.obj", {c.map, "out.exr"}, c.extra);
    EXPECT_EQ(r.status, c.status);
    std::string expected = c.stderrHas;
    for (std::size_t at; (at = expected.find("<dir>")) != std::string::npos;) expected.replace(at, 5, dir.path);
    if (expected.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    }
    EXPECT_EQ(testing::FileExists(In("out.exr")), c.status == 0);
    std::remove(In("out.exr").c_str());
  }
}

TEST_F(MaterialRun, ObjAssetNamesTheMapsInItsMtlFile) {
  WriteText(In("m.mtl"), "newmtl a\nmap_Kd t.exr\nmap_Bump t.exr\nnewmtl b\nmap_Kd mirrored.exr\n");
  WriteText(In("m.obj"), SquareObj(MirroredRight, "a", "b", "mtllib m.mtl\n"));
  // Two maps take their slot from the material texture's name. The third comes from a file and
  // could only be map_Kd, which @map_Kd has already taken, so it is written as an image but left
  // out of the asset with a warning.
  const auto r = Run("m.obj", {"@map_Kd", "kd.exr", "@map_Bump", "bump.exr", In("t.exr"), "plain.exr"},
                     {"--write-asset", In("asset.obj")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("WriteObj " + In("asset.obj") + "\nDone!\nWriteMtl " + In("asset.mtl") + "\nDone!\n"),
            std::string::npos) << r.out;
  EXPECT_EQ(r.err, "texshift: warning: " + In("asset.obj") + ": " + In("plain.exr") +
                       " is not named in the asset: only the first map read from a file is, as map_Kd\n");
  // The maps are named relative to the asset's folder and in the order of the command line.
  // Comparing the whole text also proves that plain.exr is not mentioned.
  EXPECT_EQ(ReadText(In("asset.mtl")), "# written by texshift\nnewmtl texshift\nKd 1 1 1\nmap_Kd kd.exr\nmap_Bump bump.exr\n");
  // The target's lines, with the asset's material named first and after its object line.
  EXPECT_EQ(ReadText(In("asset.obj")), "mtllib asset.mtl\nusemtl texshift\no square\nusemtl texshift\n" +
                                           ReadText(In("target.obj")).substr(9));
}

// The first map is good and the second is not an image. The run must fail as a whole: the good
// map's output is missing as well, and an asset already there keeps its content.
TEST_F(MaterialRun, AFailedMapWritesNoAssetAndKeepsTheOldOne) {
  WriteText(In("m.mtl"), "newmtl a\nmap_Kd t.exr\n");
  WriteText(In("m.obj"), SquareObj(Plain, "a", "", "mtllib m.mtl\n"));
  WriteText(In("bad.exr"), "not an image");
  WriteText(In("asset.obj"), "old");
  const auto r = Run("m.obj", {"@map_Kd", "kd.exr", In("bad.exr"), "bad_out.exr"}, {"--write-asset", In("asset.obj")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadText(In("asset.obj")), "old");
  EXPECT_FALSE(testing::FileExists(In("asset.mtl")));
  EXPECT_FALSE(testing::FileExists(In("kd.exr")));
}

// An OBJ asset names its MTL file on its "mtllib" line and the maps on
// lines of the MTL file: a name holding a control character cannot be
// written there, and is refused before anything is read. A map the asset
// does not name may be called anything; one whose name starts with '-' is
// named so that it is not read as a statement option.
TEST_F(MaterialRun, AssetNamesThatBreakALineAreRefused) {
  WriteText(In("m.mtl"), "newmtl a\nmap_Kd t.exr\n");
  WriteText(In("m.obj"), SquareObj(Plain, "a", "", "mtllib m.mtl\n"));
  struct Case {
    const char* name;
    std::string asset;              // in the test's folder
    std::vector<std::string> maps;  // IN OUT ..., OUT in the test's folder
    std::string refused;            // the name the error line quotes; empty: the run goes ahead
    const char* where;
  };
  const Case cases[] = {
      {"a newline in the asset's name", "a\nb.obj", {"@map_Kd", "kd.exr"}, "a?b.mtl", "the OBJ file's mtllib line"},
      {"a carriage return", "ab\r.obj", {"@map_Kd", "kd.exr"}, "ab?.mtl", "the OBJ file's mtllib line"},
      {"a tab", "a\tb.obj", {"@map_Kd", "kd.exr"}, "a?b.mtl", "the OBJ file's mtllib line"},
      {"a newline in a named map", "asset.obj", {"@map_Kd", "k\nd.exr"}, "k?d.exr", "a line of the MTL file"},
      {"a newline in a map left out", "asset.obj", {"@map_Kd", "kd.exr", In("t.exr"), "p\nl.exr"}, "", ""},
      {"a map named like an option", "asset.obj", {"@map_Kd", "-o.exr"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    std::vector<std::string> maps = c.maps;
    for (std::size_t k = 1; k < maps.size(); k += 2) maps[k] = out / maps[k];
    std::vector<std::string> args = {"--method", "texel", "--no-progress", In("m.obj"), In("target.obj")};
    for (std::size_t k = 0; k + 1 < maps.size(); k += 2) args.insert(args.end(), {"--map", maps[k], maps[k + 1]});
    args.insert(args.end(), {"--write-asset", out / c.asset});
    const auto r = RunTool(args);
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      const std::string named = maps[1].substr(out.path.size() + 1);
      EXPECT_NE(ReadText(out / "asset.mtl").find("\nmap_Kd " + std::string(named[0] == '-' ? "./" : "") + named + "\n"),
                std::string::npos);
      continue;
    }
    std::string asset = out / c.asset;
    for (char& ch : asset) ch = static_cast<unsigned char>(ch) < 0x20 ? '?' : ch;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "texshift: error: --write-asset " + asset + ": " + c.refused + " cannot be written on " + c.where +
                         ": the name holds a control character\n");
    EXPECT_TRUE(testing::ListDir(out.path).empty());
  }
}

// An OBJ asset is the target as the run read it at its start: a target
// changed while the maps are carried does not reach the asset.
TEST_F(MaterialRun, ObjAssetKeepsTheTargetAsFirstRead) {
  WriteText(In("m.mtl"), "newmtl a\nmap_Kd t.exr\n");
  WriteText(In("m.obj"), SquareObj(Plain, "a", "", "mtllib m.mtl\n"));
  const std::string first = ReadText(In("target.obj"));
  const std::string args[] = {"texshift", "--method", "texel", "--no-progress", In("m.obj"), In("target.obj"),
                              "--map", "@map_Kd", In("kd.exr"), "--write-asset", In("asset.obj")};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  Options o;
  ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), o), -1);
  bool changed = false;
  RunHooks hooks;
  hooks.progress = [&](double) {
    if (!changed) WriteText(In("target.obj"), "o other\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n");
    changed = true;
  };
  ::testing::internal::CaptureStdout();
  const int status = RunWithHooks(o, false, hooks);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(changed);
  EXPECT_EQ(ReadText(In("asset.obj")), "mtllib asset.mtl\nusemtl texshift\no square\nusemtl texshift\n" + first.substr(9));
}

// A grey 8 × 4 image's bytes in the format of `extension`, written by the
// image layer.
std::string GreyImage(const TempDir& dir, const std::string& extension) {
  Texture t;
  t.width = t.outWidth = 8;
  t.height = t.outHeight = 4;
  t.channels = 3;
  t.sampleType = SampleType::UInt8;
  for (int c = 0; c < 3; ++c) t.AccPlane(c).assign(32, 0.5f);
  t.weight.assign(32, 1.0f);
  const std::string path = dir / ("grey" + extension);
  ::testing::internal::CaptureStdout();
  WriteMap(t, path.c_str());
  ::testing::internal::GetCapturedStdout();
  return ReadText(path);
}

// Images embedded in a mesh file are read in every format the image layer
// reads, known from their bytes or else from the type the file gives (an
// FBX file's format hint: "image/" + "tga", "jpg"); one of no such format is
// refused naming the mesh file, the material and the image.
TEST(MaterialInputs, EmbeddedImagesOfEveryReadableFormat) {
  TempDir dir;
  // A TGA file has no signature: 18 bytes of header, then the texels.
  std::string tga("\0\0\x02\0\0\0\0\0\0\0\0\0\x08\0\x04\0\x18\x20", 18);
  tga += std::string(8 * 4 * 3, char(90));
  struct Case {
    const char* name;
    std::string bytes;
    std::string mime;
    std::string extension;  // of the temporary copy; empty: refused
  };
  const Case cases[] = {
      {"PNG", GreyPng(8, 4), "image/png", ".png"},
      {"PNG without a type", GreyPng(8, 4), "", ".png"},
      {"PNG typed as JPEG", GreyPng(8, 4), "image/jpeg", ".png"},
      {"JPEG, FBX hint", GreyImage(dir, ".jpg"), "image/jpg", ".jpg"},
      {"TGA, FBX hint", tga, "image/tga", ".tga"},
      {"TGA, media type", tga, "image/x-tga", ".tga"},
      {"BMP", GreyImage(dir, ".bmp"), "image/bmp", ".bmp"},
      {"TIFF", GreyImage(dir, ".tif"), "image/tif", ".tif"},
      {"EXR", GreyImage(dir, ".exr"), "image/exr", ".exr"},
      {"unknown", "DDS |||||||||||||||||||", "image/dds", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh mesh;
    mesh.nV = 3;
    mesh.flatV = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.nTC = 3;
    mesh.flatTC = {0.1, 0.2, 0.9, 0.2, 0.1, 0.9};
    mesh.nF = 1;
    mesh.flatF = {0, 1, 2};
    mesh.flatFTC = {0, 1, 2};
    mesh.faceMaterial = {0};
    MaterialTexture embedded{"baseColor", "", std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()), c.mime, 0};
    embedded.image = 2;
    mesh.materials = {MeshMaterial{"Skin", {embedded}}};
    Options o;
    o.sourceMesh = dir / "model.fbx";
    o.maps = {MapFiles{"@baseColor", dir / "out.png"}};
    MaterialInputs inputs;
    if (c.extension.empty()) {
      try {
        PrepareMaterialInputs(o, mesh, inputs);
        ADD_FAILURE() << "not refused";
      } catch (const StepFailure& failure) {
        EXPECT_EQ(failure.subject, o.sourceMesh);
        EXPECT_EQ(failure.reason, "material \"Skin\": baseColor image 2: an embedded image of type image/dds cannot be read "
                                  "(PNG, JPEG, TGA, BMP, TIFF, EXR and HDR images can)");
      }
      continue;
    }
    PrepareMaterialInputs(o, mesh, inputs);
    const std::string& copy = inputs.maps[0].files.at(0);
    EXPECT_EQ(copy.substr(copy.size() - c.extension.size()), c.extension);
    EXPECT_EQ(inputs.maps[0].subjects, std::vector<std::string>{o.sourceMesh});
    const std::vector<InputHeader> headers = InspectInputs(o, 1, &inputs);
    ASSERT_TRUE(headers[0].known);
    EXPECT_EQ(headers[0].need.result.width, 8);
    EXPECT_EQ(headers[0].need.result.height, 4);
  }
}

void WriteSquareGlb(const std::string& path, const std::function<UV(double, double, bool)>& uv,
                    const std::vector<int>& materials, const std::vector<std::string>& images);

// An embedded image that cannot be read is named as the user knows it: the
// mesh file, the material and the image, never the temporary copy.
TEST(GltfRun, AnUnreadableEmbeddedImageNamesTheMeshFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "tmp");
  WriteSquareGlb(dir / "target.glb", Transposed, {-1}, {});
  // Not an image at all, and a PNG file cut short.
  for (const std::string& image : {std::string("not a png at all"), GreyPng(8, 4).substr(0, 40)}) {
    WriteSquareGlb(dir / "source.glb", Plain, {0}, {image});
    const auto r = RunTool({"--method", "texel", "--no-progress", dir / "source.glb", dir / "target.glb", "--map",
                            "@baseColor", dir / "albedo.png"},
                           {"TMPDIR=" + dir / "tmp"});
    EXPECT_EQ(r.status, 1);
    const std::string lead = "texshift: error: " + dir / "source.glb" + ": material \"\": baseColor image 0: ";
    EXPECT_EQ(r.err.rfind(lead, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find(dir / "tmp"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(dir / "tmp"), std::string::npos) << r.out;
    EXPECT_TRUE(testing::ListDir(dir / "tmp").empty());
    EXPECT_FALSE(testing::FileExists(dir / "albedo.png"));
  }
}

// A glTF source as its reader fills it: an embedded base colour on material
// 0, a file on material 2, none on material 1.
TEST(MaterialInputs, GltfSourceTilesAndEmbeddedImages) {
  TempDir dir;
  WriteTexture(dir / "t.exr", false);
  Mesh mesh;
  mesh.nV = 3;
  mesh.flatV = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  mesh.nTC = 3;
  mesh.flatTC = {2.1, 0.2, 2.9, 0.2, 2.1, 0.9};  // repeated UVs: the face lies in u from 2 to 3
  mesh.nF = 4;
  mesh.flatF.assign(12, 0);
  mesh.flatFTC = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
  mesh.faceMaterial = {0, 1, 2, -1};
  const std::string png = GreyPng(8, 4);
  MaterialTexture embedded{"baseColor", "", std::vector<unsigned char>(png.begin(), png.end()), "image/png", 0};
  mesh.materials = {MeshMaterial{"first", {embedded}}, MeshMaterial{"second", {}},
                    MeshMaterial{"third", {MaterialTexture{"normal", dir / "n.png", {}, "", 0},
                                           MaterialTexture{"baseColor", dir / "t.exr", {}, "", 0}}}};
  Options o;
  o.sourceMesh = dir / "source.glb";
  o.maps = {MapFiles{"@baseColor", dir / "out.png"}};
  std::string scratch;
  {
    MaterialInputs inputs;
    PrepareMaterialInputs(o, mesh, inputs);
    const MaterialInput& in = inputs.maps[0];
    ASSERT_EQ(in.files.size(), 2u);
    scratch = in.files[0];
    EXPECT_EQ(scratch.substr(scratch.size() - 4), ".png");
    EXPECT_EQ(ReadText(scratch), png);
    EXPECT_EQ(in.files[1], dir / "t.exr");
    EXPECT_EQ(in.materialNames, (std::vector<std::string>{"first", "third"}));
    ASSERT_EQ(inputs.layouts.size(), 1u);
    const MaterialLayout& layout = inputs.layouts[0];
    EXPECT_EQ(layout.tileOfMaterial, (std::vector<std::int32_t>{0, -1, 1}));
    // Face 0 in tile 1001, face 2 in tile 1002, faces 1 and 3 in none.
    const std::vector<double> first(layout.flatTC.begin(), layout.flatTC.begin() + 6);
    EXPECT_EQ(first, (std::vector<double>{2.1 - 2, 0.2, 2.9 - 2, 0.2, 2.1 - 2, 0.9}));
    EXPECT_EQ(layout.flatTC[12], 2.1 - 2 + 1);
    for (const int face : {1, 3}) EXPECT_GE(layout.flatTC[6 * face], 10.0);
    // The memory admission reads the tiles' headers.
    const std::vector<InputHeader> headers = InspectInputs(o, 1, &inputs);
    ASSERT_TRUE(headers[0].known);
    EXPECT_EQ(headers[0].tiles, (std::vector<std::int32_t>{1001, 1002}));
  }
  EXPECT_FALSE(testing::FileExists(scratch));
  // A texture painted in another coordinate set is refused.
  mesh.materials[2].textures[1].uvSet = 1;
  MaterialInputs inputs;
  try {
    PrepareMaterialInputs(o, mesh, inputs);
    ADD_FAILURE() << "not refused";
  } catch (const StepFailure& failure) {
    EXPECT_EQ(failure.reason, "material \"third\" baseColor is painted in texture coordinates 1, not in the set the run reads");
  }
  // A glTF normal texture holds tangent-space vectors: not carried as colours.
  for (const char* name : {"@normal", "@Normal"}) {
    o.maps = {MapFiles{name, dir / "out.png"}};
    try {
      PrepareMaterialInputs(o, mesh, inputs);
      ADD_FAILURE() << name << " not refused";
    } catch (const StepFailure& failure) {
      EXPECT_EQ(failure.subject, o.sourceMesh);
      EXPECT_EQ(failure.reason, std::string(name) + " is a tangent-space normal map; carry it with --normal-map");
    }
  }
  // Through --normal-map it is read, with its scale.
  mesh.materials[2].textures[0].normalScale = 0.5;
  o.kinds = {MapKind::TangentNormal};
  o.maps = {MapFiles{"@normal", dir / "out.png"}};
  testing::WriteText(dir / "n.png", GreyPng(8, 4));
  MaterialInputs normal;
  PrepareMaterialInputs(o, mesh, normal);
  EXPECT_EQ(normal.maps[0].files, std::vector<std::string>{dir / "n.png"});
  EXPECT_EQ(normal.maps[0].normalScales, std::vector<double>{0.5});
}

// Declared ahead because the run tests below use it before its definition further down.
std::vector<unsigned char> ViewBytes(const tinygltf::Model& m, int image);

// The square as a GLB: one primitive per material index of `materials`
// (faces left of x = 0.5 in the first, right of it in the last), each corner
// with its own texture coordinate; material -1 for none. `images`: one
// embedded PNG per material.
void WriteSquareGlb(const std::string& path, const std::function<UV(double, double, bool)>& uv,
                    const std::vector<int>& materials, const std::vector<std::string>& images) {
  tinygltf::Model model;
  model.buffers.emplace_back();
  std::vector<unsigned char>& data = model.buffers[0].data;
  const auto view = [&](const void* bytes, std::size_t size) {
    while (data.size() % 4 != 0) data.push_back(0);
    tinygltf::BufferView v;
    v.buffer = 0;
    v.byteOffset = data.size();
    v.byteLength = size;
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    data.insert(data.end(), b, b + size);
    model.bufferViews.push_back(v);
    return static_cast<int>(model.bufferViews.size() - 1);
  };
  tinygltf::Mesh mesh;
  for (std::size_t part = 0; part < materials.size(); ++part) {
    std::vector<float> p, t;
    for (int j = 0; j < kSquares; ++j) {
      for (int i = 0; i < kSquares; ++i) {
        const bool right = 2 * i >= kSquares;
        if (materials.size() > 1 && right != (part == 1)) continue;
        const int quad[6][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j}, {i + 1, j + 1}, {i, j + 1}};
        for (const auto& c : quad) {
          const double x = double(c[0]) / kSquares, y = double(c[1]) / kSquares;
          const UV w = uv(x, y, right);
          p.insert(p.end(), {float(x), float(y), 0.0f});
          // glTF's v runs down the image.
          t.insert(t.end(), {float(w[0]), float(1.0 - w[1])});
        }
      }
    }
    tinygltf::Accessor positions, coords;
    positions.bufferView = view(p.data(), 4 * p.size());
    positions.componentType = coords.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    positions.type = TINYGLTF_TYPE_VEC3;
    positions.count = p.size() / 3;
    positions.minValues = {0, 0, 0};
    positions.maxValues = {1, 1, 0};
    coords.bufferView = view(t.data(), 4 * t.size());
    coords.type = TINYGLTF_TYPE_VEC2;
    coords.count = t.size() / 2;
    model.accessors.push_back(positions);
    model.accessors.push_back(coords);
    tinygltf::Primitive primitive;
    primitive.attributes["POSITION"] = static_cast<int>(model.accessors.size() - 2);
    primitive.attributes["TEXCOORD_0"] = static_cast<int>(model.accessors.size() - 1);
    primitive.material = materials[part];
    mesh.primitives.push_back(primitive);
  }
  for (const std::string& png : images) {
    tinygltf::Image image;
    image.bufferView = view(png.data(), png.size());
    image.mimeType = "image/png";
    model.images.push_back(image);
    tinygltf::Texture texture;
    texture.source = static_cast<int>(model.images.size() - 1);
    model.textures.push_back(texture);
    tinygltf::Material material;
    material.pbrMetallicRoughness.baseColorTexture.index = texture.source;
    model.materials.push_back(material);
  }
  model.meshes.push_back(mesh);
  testing::AddMeshScene(model, tinygltf::Node());
  tinygltf::TinyGLTF io;
  ASSERT_TRUE(io.WriteGltfSceneToFile(&model, path, false, true, false, true));
}

// Embedded images that differ: a grey PNG beside an RGBA EXR is widened
// and comes out at the EXR's size, said in the log; beside an EXR of a data
// channel it is refused, naming the mesh file, the material and the image.
TEST(GltfRun, EmbeddedImagesOfOtherLayoutsWidenOrAreNamed) {
  TempDir dir;
  std::filesystem::create_directory(dir / "tmp");
  WriteSquareGlb(dir / "target.glb", Transposed, {-1}, {});
  WriteTexture(dir / "rgba.exr", false);
  testing::WriteChannels(dir / "depth.exr", 16, 16, {{"depth", Imf::FLOAT}});
  for (const char* second : {"rgba.exr", "depth.exr"}) {
    SCOPED_TRACE(second);
    const std::string albedo = dir / (std::string(second) + ".png");
    WriteSquareGlb(dir / "source.glb", Plain, {0, 1}, {GreyPng(16, 16), ReadText(dir / second)});
    const auto r = RunTool({"--no-progress", dir / "source.glb", dir / "target.glb", "--map", "@baseColor", albedo},
                           {"TMPDIR=" + dir / "tmp"});
    EXPECT_EQ(r.err.find(dir / "tmp"), std::string::npos) << r.err;
    EXPECT_TRUE(testing::ListDir(dir / "tmp").empty());
    if (std::string(second) == "rgba.exr") {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("Size " + albedo + " 64x64: the largest texture, material \"\"\n"),
                std::string::npos) << r.out;
      Texture out;
      ReadMap(out, albedo.c_str(), true);
      EXPECT_EQ(out.channels, 4);
      EXPECT_EQ(out.width, kTexels);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    const std::string lead = "texshift: error: " + dir / "source.glb" +
                             ": material \"\": baseColor image 1: its channels (depth) cannot be joined";
    EXPECT_EQ(r.err.rfind(lead, 0), 0u) << r.err;
    EXPECT_FALSE(testing::FileExists(albedo));
  }
}

TEST(GltfRun, GlbMaterialsReUnwrappedAndWrittenBack) {
  TempDir dir;
  // With 64 rows the two images hold greys 20 to 83 and 150 to 213, ranges that do not overlap, so
  // a texel's value tells which material it came from.
  WriteSquareGlb(dir / "source.glb", MirroredRight, {0, 1}, {GreyPng(kTexels, kTexels, 20), GreyPng(kTexels, kTexels, 150)});
  WriteSquareGlb(dir / "target.glb", Transposed, {-1}, {});
  const auto r = RunTool({"--method", "texel", "--no-progress", dir / "source.glb", dir / "target.glb", "--map",
                          "@baseColor", dir / "albedo.png", "--write-asset", dir / "asset.glb"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("WriteGltf " + dir / "asset.glb" + "\nDone!\n"), std::string::npos) << r.out;
  tinygltf::Model asset;
  LoadGltfModel(dir / "asset.glb", asset);
  ASSERT_EQ(asset.materials.size(), 1u);
  // The target came without a material, so the asset must have made one and given it to the
  // primitive.
  EXPECT_EQ(asset.meshes[0].primitives[0].material, 0);
  const int t = asset.materials[0].pbrMetallicRoughness.baseColorTexture.index;
  ASSERT_GE(t, 0);
  const std::vector<unsigned char> bytes = ViewBytes(asset, asset.textures[static_cast<std::size_t>(t)].source);
  // The embedded image has to be the written map file byte for byte, not a second encoding of it.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ReadText(dir / "albedo.png"));
  // Both materials' images reached the atlas: grey values from 20 up and from 150 up.
  Texture out;
  ::testing::internal::CaptureStdout();
  LoadMap(out, (dir / "albedo.png").c_str());
  ::testing::internal::GetCapturedStdout();
  int low = 0, high = 0;
  for (std::size_t i = 0; i < out.InPlane(0).size(); ++i) {
    // Back on the 0 to 255 scale, the limits 15, 90 and 145 leave a few steps around both grey
    // ranges. Uncovered black texels fall into neither count.
    const float value = out.InPlane(0)[i] * 255.0f;
    low += value > 15 && value < 90;
    high += value > 145;
  }
  // Each material covers about half of the 4096 texels; asking for more than 1365 leaves room for
  // the edges.
  EXPECT_GT(low, kTexels * kTexels / 3);
  EXPECT_GT(high, kTexels * kTexels / 3);
}

// A glTF normal texture's scale is applied to the vectors read through
// --normal-map @normal: on a flat square carried onto its own layout, the
// vector's slope (x / z) comes out scaled by it.
TEST(GltfRun, NormalTextureScaleAppliedOnReading) {
  TempDir dir;
  Texture tilted;
  tilted.width = tilted.height = tilted.outWidth = tilted.outHeight = kTexels;
  tilted.channels = 3;
  tilted.sampleType = SampleType::UInt8;
  const std::size_t n = static_cast<std::size_t>(kTexels) * kTexels;
  // Red and blue get the same value, so x and z both decode to 2 · 200/255 - 1 ≈ 0.57 and the
  // slope x / z is 1 before scaling; green decodes to nearly 0. The vector is not of unit length,
  // which the ratio does not care about.
  tilted.AccPlane(0).assign(n, 200.0f / 255.0f);  // x ≈ 0.57
  tilted.AccPlane(1).assign(n, 128.0f / 255.0f);
  tilted.AccPlane(2).assign(n, 200.0f / 255.0f);
  tilted.weight.assign(n, 1.0f);
  ::testing::internal::CaptureStdout();
  WriteMap(tilted, (dir / "n.png").c_str());
  ::testing::internal::GetCapturedStdout();
  const std::string png = ReadText(dir / "n.png");
  WriteSquareGlb(dir / "target.glb", Plain, {-1}, {});
  std::array<double, 2> slopes{};
  for (const double scale : {1.0, 0.5}) {
    WriteSquareGlb(dir / "source.glb", Plain, {0}, {png});
    tinygltf::Model model;
    LoadGltfModel(dir / "source.glb", model);
    // The helper can only attach an image as base colour, so the file is loaded again, the texture
    // moved to the normal slot, the old slot emptied with -1 and the model saved over the same
    // path.
    model.materials[0].normalTexture.index = model.materials[0].pbrMetallicRoughness.baseColorTexture.index;
    model.materials[0].normalTexture.scale = scale;
    model.materials[0].pbrMetallicRoughness.baseColorTexture.index = -1;
    tinygltf::TinyGLTF io;
    ASSERT_TRUE(io.WriteGltfSceneToFile(&model, dir / "source.glb", false, true, false, true));
    const auto r = RunTool({"--method", "texel", "--no-progress", dir / "source.glb", dir / "target.glb",
                            "--normal-map", "@normal", dir / "out.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    Texture out;
    ::testing::internal::CaptureStdout();
    LoadMap(out, (dir / "out.png").c_str());
    ::testing::internal::GetCapturedStdout();
    // The texel at row 32, column 32, well inside the square, where no edge can affect it.
    const std::size_t centre = static_cast<std::size_t>(kTexels / 2) * kTexels + kTexels / 2;
    // Decodes both channels from the 0 to 1 range to -1 to 1. Dividing them cancels the vector's
    // length, so it does not matter whether the tool normalised its result.
    slopes[scale == 1.0 ? 0 : 1] = (2.0 * out.InPlane(0)[centre] - 1.0) / (2.0 * out.InPlane(2)[centre] - 1.0);
  }
  EXPECT_NEAR(slopes[0], 1.0, 0.02);
  // Compared with the measured slope at scale 1 rather than with 0.5 itself, so that a shared
  // rounding error of the 8-bit values is not counted twice.
  EXPECT_NEAR(slopes[1], 0.5 * slopes[0], 0.02);
}

// A GLB of two primitives (one with material 0, one with none), an unused
// material 1 and an embedded image used as material 0's normal texture.
tinygltf::Model SmallGlb() {
  tinygltf::Model model;
  tinygltf::Buffer buffer;
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const unsigned char* p = reinterpret_cast<const unsigned char*>(positions);
  buffer.data.assign(p, p + sizeof positions);
  const std::vector<unsigned char> image = {1, 2, 3, 4, 5};
  buffer.data.insert(buffer.data.end(), image.begin(), image.end());
  model.buffers.push_back(buffer);
  tinygltf::BufferView positionsView, imageView;
  positionsView.buffer = imageView.buffer = 0;
  positionsView.byteLength = sizeof positions;
  imageView.byteOffset = sizeof positions;
  imageView.byteLength = image.size();
  model.bufferViews = {positionsView, imageView};
  tinygltf::Accessor accessor;
  accessor.bufferView = 0;
  accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
  accessor.type = TINYGLTF_TYPE_VEC3;
  accessor.count = 3;
  accessor.minValues = {0, 0, 0};
  accessor.maxValues = {1, 1, 0};
  model.accessors.push_back(accessor);
  tinygltf::Primitive with, without;
  with.attributes["POSITION"] = without.attributes["POSITION"] = 0;
  with.material = 0;
  tinygltf::Mesh mesh;
  mesh.primitives = {with, without};
  model.meshes.push_back(mesh);
  tinygltf::Image normal;
  normal.bufferView = 1;
  normal.mimeType = "image/png";
  model.images.push_back(normal);
  tinygltf::Texture texture;
  texture.source = 0;
  model.textures.push_back(texture);
  tinygltf::Material used, unused;
  used.name = "used";
  used.normalTexture.index = 0;
  unused.name = "unused";
  model.materials = {used, unused};
  tinygltf::Node node;
  node.name = "root";
  node.extras = tinygltf::Value(tinygltf::Value::Object{{"kept", tinygltf::Value(7)}});
  testing::AddMeshScene(model, node);
  return model;
}

// Works only for an image kept in a buffer view; for one kept by uri the view index is -1 and must
// not be looked up here.
std::vector<unsigned char> ViewBytes(const tinygltf::Model& m, int image) {
  const tinygltf::BufferView& v = m.bufferViews[static_cast<std::size_t>(m.images[static_cast<std::size_t>(image)].bufferView)];
  const auto& data = m.buffers[static_cast<std::size_t>(v.buffer)].data;
  return std::vector<unsigned char>(data.begin() + static_cast<std::ptrdiff_t>(v.byteOffset),
                                    data.begin() + static_cast<std::ptrdiff_t>(v.byteOffset + v.byteLength));
}

TEST(GltfAsset, GlbGetsTheNewImageOnEveryUsedMaterialAndKeepsTheRest) {
  TempDir dir;
  tinygltf::Model before = SmallGlb();
  tinygltf::TinyGLTF io;
  ASSERT_TRUE(io.WriteGltfSceneToFile(&before, dir / "target.glb", false, true, false, true));
  WriteText(dir / "albedo.tmp", "PNG bytes");
  WriteText(dir / "asset.glb", "");  // the writer fills a file made for it
  WriteGltfAsset(ReadGltfSource(dir / "target.glb", true, GltfReadSettings{}), dir / "asset.glb", {GltfSlotImage{"baseColor", dir / "albedo.png", dir / "albedo.tmp"}},
                 0, dir / "asset.glb");
  tinygltf::Model after;
  LoadGltfModel(dir / "asset.glb", after);
  ASSERT_EQ(after.materials.size(), 3u);  // the two, and one for the primitive without
  EXPECT_EQ(after.meshes[0].primitives[0].material, 0);
  EXPECT_EQ(after.meshes[0].primitives[1].material, 2);
  for (const int m : {0, 2}) {
    const int t = after.materials[static_cast<std::size_t>(m)].pbrMetallicRoughness.baseColorTexture.index;
    ASSERT_GE(t, 0);
    const int image = after.textures[static_cast<std::size_t>(t)].source;
    EXPECT_EQ(after.images[static_cast<std::size_t>(image)].mimeType, "image/png");
    const std::vector<unsigned char> bytes = ViewBytes(after, image);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "PNG bytes");
  }
  EXPECT_EQ(after.materials[1].pbrMetallicRoughness.baseColorTexture.index, -1);
  EXPECT_EQ(after.materials[0].normalTexture.index, 0);
  EXPECT_EQ(ViewBytes(after, 0), (std::vector<unsigned char>{1, 2, 3, 4, 5}));
  EXPECT_EQ(after.nodes[0].name, "root");
  EXPECT_EQ(after.nodes[0].extras.Get("kept").Get<int>(), 7);
  const auto& accessorView = after.bufferViews[static_cast<std::size_t>(after.accessors[0].bufferView)];
  EXPECT_EQ(std::vector<unsigned char>(after.buffers[0].data.begin() + static_cast<std::ptrdiff_t>(accessorView.byteOffset),
                                       after.buffers[0].data.begin() + static_cast<std::ptrdiff_t>(accessorView.byteOffset + 36)),
            std::vector<unsigned char>(before.buffers[0].data.begin(), before.buffers[0].data.begin() + 36));
}

}  // namespace
}  // namespace texshift
