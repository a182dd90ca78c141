// The extended command line's options: what the parser takes, refuses
// (one line, status 2, nothing touched) and answers on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_support.hpp"
#include "app/options.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ListDir;
using testing::ReadText;
using testing::RunTool;
using testing::TempDir;

// Checks the command line from two sides. Three tests run the whole tool and judge its exit
// status, its two output streams and the files it leaves; the fourth calls the parser directly and
// inspects the options it fills in. `Args` puts the two meshes first, so a case spells out only
// the options it is about, and cases that need another number of meshes add to that list or write
// their own. Files go into a temporary directory made by each test that needs one. The first test
// also moves the process's current directory and must put it back.
class OptionParsing : public testing::SmallCase {
 protected:
  // The two meshes, then `rest`.
  static std::vector<std::string> Args(const std::vector<std::string>& rest) {
    std::vector<std::string> args = {In("source.obj"), In("target.obj")};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
};

// Three runs share one directory: file names after `--`, the same kind of names made harmless by
// `./`, and the first list again without `--`. The second run's result is compared with the
// first's, so both use seed 3.
TEST_F(OptionParsing, DoubleDashLetsFileNamesStartWithADash) {
  TempDir out;
  std::filesystem::copy_file(In("D.exr"), out / "-D.exr");
  // The tool runs in `out`, so that relative names can start with '-'.
  struct WorkIn {
    // The member initializer runs before the constructor's body, so this holds the old directory
    // and not the one being entered.
    std::filesystem::path before = std::filesystem::current_path();
    explicit WorkIn(const std::string& dir) { std::filesystem::current_path(dir); }
    // Runs also when an ASSERT leaves the test early. As `workIn` is declared after `out`, it is
    // destroyed first, so the process has left the temporary directory by the time `out` goes.
    ~WorkIn() { std::filesystem::current_path(before); }
  } workIn(out.path);
  // Eight operands in the classic order: two meshes, three inputs, three outputs. Only two of them
  // start with a dash, one input and one output.
  const std::vector<std::string> files = {In("source.obj"), In("target.obj"), "-D.exr", In("S.exr"), In("R.exr"),
                                          "-Do.exr", "So.exr", "Ro.exr"};
  // The seed stands before `--` and still counts as an option; what follows `--` is taken as file
  // names only.
  std::vector<std::string> args = {"--seed", "3", "--"};
  args.insert(args.end(), files.begin(), files.end());
  const auto dashed = RunTool(args);
  ASSERT_EQ(dashed.status, 0) << dashed.err;
  // The expected log is built from the file names alone, so neither the seed nor `--` may show up
  // in it.
  EXPECT_EQ(dashed.out, testing::ExpectedStepLog(files));

  const auto dotted = RunTool(Args({"--method", "sample", "--seed", "3", "--map", "./-D.exr", "./-map.exr"}));
  ASSERT_EQ(dotted.status, 0) << dotted.err;
  // The same colour; the input's alpha is carried as data in this form,
  // where the classic form writes the coverage.
  const testing::RgbaImage mapped = testing::ReadRgbaExr(out / "-map.exr");
  const testing::RgbaImage classic = testing::ReadRgbaExr(out / "-Do.exr");
  // Must stop the test on a mismatch, because the loop indexes both images by the size of the
  // first.
  ASSERT_EQ(mapped.px.size(), classic.px.size());
  for (std::size_t i = 0; i < mapped.px.size(); ++i) {
    // Comparing bit patterns asks for identical results: a plain == would let 0 equal -0 and would
    // fail on two identical NaNs.
    ASSERT_EQ(mapped.px[i].r.bits(), classic.px[i].r.bits()) << i;
    ASSERT_EQ(mapped.px[i].b.bits(), classic.px[i].b.bits()) << i;
  }

  // Without `--` the first dashed name, the input -D.exr, is read as an option, and the error has
  // to quote it.
  const auto refused = RunTool(files);
  EXPECT_EQ(refused.status, 2);
  // Searching backwards from position 0 can match only at the very start, so this reads as "starts
  // with".
  EXPECT_EQ(refused.err.rfind("texshift: error: ", 0), 0u) << refused.err;
  EXPECT_NE(refused.err.find("-D.exr"), std::string::npos) << refused.err;
  // Lists what all three runs left: the copied input, three classic outputs and one map. The
  // refused run may add nothing. The names stand in byte order, capitals before small letters,
  // because the comparison depends on order.
  EXPECT_EQ(ListDir(out.path), (std::vector<std::string>{"-D.exr", "-Do.exr", "-map.exr", "Ro.exr", "So.exr"}));
}

TEST_F(OptionParsing, BadOptionsAreOneLineWithStatus2AndTouchNothing) {
  TempDir out;
  // The output exists beforehand, so a refused run that opened or replaced it would show in the
  // contents, not just in the listing.
  testing::WriteText(out / "o.exr", "previous contents");
  const std::string o = out / "o.exr";
  const std::string d = In("D.exr");
  std::vector<std::string> tooMany;
  // 65 maps, one more than the 64 allowed, each with its own output, m0.exr to m64.exr.
  for (int k = 0; k < 65; ++k) tooMany.insert(tooMany.end(), {"--map", d, out / ("m" + std::to_string(k) + ".exr")});
  std::vector<std::string> mixed;
  const char* kinds[] = {"--map", "--normal-map", "--object-normal-map", "--color-map"};
  // Cycling through four options gives 17 of the first and 16 of each other, 65 in all. No single
  // kind comes near 64, so the case is refused only if the limit counts the kinds together.
  for (int k = 0; k < 65; ++k) mixed.insert(mixed.end(), {kinds[k % 4], d, out / ("m" + std::to_string(k) + ".exr")});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;  // part of the error line
  };
  // Most rows add one mistake to an otherwise complete map. Several values sit just past an edge:
  // 18446744073709551616 is one more than an unsigned 64-bit integer holds, 65536x65536 makes 2^32
  // texels, and 1e999 is beyond the largest double. Where a value is missing, the option comes
  // last, so that no following argument can be taken for it.
  const Case cases[] = {
      {"unknown option", Args({"--bogus", "--map", d, o}), "--bogus"},
      {"negative padding", Args({"--padding", "-3", "--map", d, o}), "--padding"},
      {"padding word", Args({"--padding", "full", "--map", d, o}), "--padding"},
      {"padding without value", Args({"--map", d, o, "--padding"}), "--padding"},
      {"zero width", Args({"--size", "0x5", "--map", d, o}), "--size"},
      {"size without x", Args({"--size", "64", "--map", d, o}), "--size"},
      {"size too wide", Args({"--size", "65537x1", "--map", d, o}), "--size"},
      {"size beyond the texel limit", Args({"--size", "65536x65536", "--map", d, o}), "--size"},
      {"size with sign", Args({"--size", "+4x4", "--map", d, o}), "--size"},
      {"seed not a number", Args({"--seed", "abc", "--map", d, o}), "--seed"},
      {"negative seed", Args({"--seed", "-1", "--map", d, o}), "--seed"},
      {"seed of 2^64", Args({"--seed", "18446744073709551616", "--map", d, o}), "--seed"},
      {"seed in hex", Args({"--seed", "0x10", "--map", d, o}), "--seed"},
      {"zero threads", Args({"--threads", "0", "--map", d, o}), "--threads"},
      {"negative distance", Args({"--max-distance", "-1", "--map", d, o}), "--max-distance"},
      {"negative zero distance", Args({"--max-distance", "-0", "--map", d, o}), "--max-distance"},
      {"distance with plus sign", Args({"--max-distance", "+1", "--map", d, o}), "--max-distance"},
      {"distance not a number", Args({"--max-distance", "nan", "--map", d, o}), "--max-distance"},
      {"infinite distance", Args({"--max-distance", "inf", "--map", d, o}), "--max-distance"},
      {"distance beyond double", Args({"--max-distance", "1e999", "--map", d, o}), "--max-distance"},
      {"empty distance", Args({"--max-distance", "", "--map", d, o}), "--max-distance"},
      {"percent sign alone", Args({"--max-distance", "%", "--map", d, o}), "--max-distance"},
      {"two percent signs", Args({"--max-distance", "5%%", "--map", d, o}), "--max-distance"},
      {"distance with a unit", Args({"--max-distance", "2cm", "--map", d, o}), "--max-distance"},
      {"distance in hex", Args({"--max-distance", "0x1p3", "--map", d, o}), "--max-distance"},
      {"distance with a space", Args({"--max-distance", " 1", "--map", d, o}), "--max-distance"},
      {"negative percentage", Args({"--max-distance", "-5%", "--map", d, o}), "--max-distance"},
      {"distance without value", Args({"--map", d, o, "--max-distance"}), "--max-distance"},
      {"map with one file", Args({"--map", d}), "--map"},
      {"three meshes with map", Args({In("target.obj"), "--map", d, o}), "two meshes"},
      {"one mesh with map", {In("source.obj"), "--map", d, o}, "two meshes"},
      {"five operands", Args({"--seed", "1", d, d, o}), "operands"},
      {"eight operands and a map", Args({"--map", d, o, d, d, d, o, o, o}), "two meshes"},
      {"65 maps", Args(tooMany), "64"},
      {"65 maps of four kinds", Args(mixed), "64"},
      {"colour map with one file", Args({"--map", d, o, "--color-map", d}), "--color-map"},
      {"colour map before the double dash", Args({"--color-map", d, "--"}), "--color-map"},
      {"normal map with one file", Args({"--normal-map", d}), "--normal-map"},
      {"object normal map with one file", Args({"--map", d, o, "--object-normal-map", d}), "--object-normal-map"},
      {"green word", Args({"--normal-y", "opengl", "--normal-map", d, o}), "--normal-y: expected 'up' or 'down'"},
      {"green of outputs empty", Args({"--normal-y-out", "", "--normal-map", d, o}), "empty"},
      {"green of outputs upper case", Args({"--normal-y-out", "Down", "--normal-map", d, o}), "--normal-y-out"},
      {"green without value", Args({"--normal-map", d, o, "--normal-y"}), "--normal-y"},
  };
  // The cases share `out`, so the directory is checked after each run; the EXPECTs let the
  // remaining cases run after a failure.
  for (const Case& c : cases) {
    const auto r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err.rfind("texshift: error: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    // Exactly one line break: neither a usage text nor a second message may follow the error.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(ListDir(out.path), std::vector<std::string>{"o.exr"}) << c.name;
    // Comparing inside EXPECT_TRUE keeps the file's contents out of the failure message.
    EXPECT_TRUE(ReadText(o) == "previous contents") << c.name;
  }
}

// The four map options interleave: the maps keep the command line's order
// and each its kind; the green of outputs follows --normal-y unless given. A
// --map of a material's colour texture is a colour map unless
// --map-as-stored; any other --map carries values as stored.
TEST_F(OptionParsing, MapOptionsInterleaveAndKeepTheirKinds) {
  // `args` leaves out the program name and the meshes. `ins` and `kinds` run in parallel, one
  // entry per map in command-line order.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> ins;
    std::vector<MapKind> kinds;
    NormalGreen in, out;
  };
  using K = MapKind;
  const NormalGreen up = NormalGreen::Up, down = NormalGreen::Down;
  // Position does not matter for the settings that cover the whole run. With `--normal-y-out up`
  // given before `--normal-y down`, the result is down for inputs and still up for outputs.
  // `--map-as-stored` reaches back to an earlier `--map @baseColor` and makes it Color, but leaves
  // `--color-map` as SrgbColor. `@MAP_KD` shows that case is ignored, and `./@baseColor.png` is an
  // ordinary file because it does not begin with `@`.
  const Case cases[] = {
      {"colours only", {"--map", "a.png", "b.png"}, {"a.png"}, {K::Color}, up, up},
      {"interleaved",
       {"--normal-map", "n.png", "n2.png", "--map", "a.png", "b.png", "--object-normal-map", "o.exr", "o2.exr",
        "--normal-map", "m.tif", "m2.tif", "--map", "c.png", "d.png"},
       {"n.png", "a.png", "o.exr", "m.tif", "c.png"},
       {K::TangentNormal, K::Color, K::ObjectNormal, K::TangentNormal, K::Color},
       up,
       up},
      {"directx in and out", {"--normal-y", "down", "--normal-map", "n.png", "m.png"}, {"n.png"}, {K::TangentNormal}, down, down},
      {"directx in, opengl out",
       {"--normal-y-out", "up", "--normal-map", "n.png", "m.png", "--normal-y", "down"},
       {"n.png"},
       {K::TangentNormal},
       down,
       up},
      {"opengl in, directx out", {"--normal-y-out", "down", "--normal-map", "n.png", "m.png"}, {"n.png"}, {K::TangentNormal}, up, down},
      {"material input", {"--normal-map", "@normal", "n.png", "--map", "@baseColor", "c.png"}, {"@normal", "@baseColor"}, {K::TangentNormal, K::SrgbColor}, up, up},
      {"colour maps",
       {"--color-map", "a.png", "b.png", "--map", "c.png", "d.png", "--color-map", "e.exr", "f.exr"},
       {"a.png", "c.png", "e.exr"},
       {K::SrgbColor, K::Color, K::SrgbColor},
       up,
       up},
      {"material colour textures",
       {"--map", "@emissive", "a.png", "--map", "@MAP_KD", "b.png", "--map", "@map_Ke", "c.png", "--map",
        "@metallicRoughness", "d.png", "--map", "@map_Pr", "e.png", "--map", "./@baseColor.png", "f.png"},
       {"@emissive", "@MAP_KD", "@map_Ke", "@metallicRoughness", "@map_Pr", "./@baseColor.png"},
       {K::SrgbColor, K::SrgbColor, K::SrgbColor, K::Color, K::Color, K::Color},
       up,
       up},
      {"material colour textures as stored",
       {"--map", "@baseColor", "a.png", "--map-as-stored", "--color-map", "@emissive", "b.png"},
       {"@baseColor", "@emissive"},
       {K::Color, K::SrgbColor},
       up,
       up},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"texshift", "s.obj", "t.obj"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so that vector must be complete before this
    // loop and stay unchanged until parsing is over.
    for (std::string& a : args) argv.push_back(a.data());
    // A fresh object for each case, so the cases that give no green option see the defaults and
    // nothing left by the case before.
    Options o;
    // An accepted command line returns -1. The test creates none of the named files, so parsing
    // has to manage with the names alone.
    ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), o), -1) << c.name;
    // Guards the loop below, which indexes the parsed maps by the expected count.
    ASSERT_EQ(o.maps.size(), c.ins.size()) << c.name;
    for (std::size_t k = 0; k < c.ins.size(); ++k) {
      EXPECT_EQ(o.maps[k].in, c.ins[k]) << c.name << " " << k;
      EXPECT_EQ(KindOf(o, static_cast<int>(k)), c.kinds[k]) << c.name << " " << k;
      // Only SrgbColor may ask for sRGB in the file format; Color and both normal kinds must not.
      EXPECT_EQ(MapFormatOf(o, static_cast<int>(k)).srgb, c.kinds[k] == K::SrgbColor) << c.name << " " << k;
    }
    EXPECT_EQ(o.normalY, c.in) << c.name;
    EXPECT_EQ(o.normalYOut, c.out) << c.name;
  }
}

TEST_F(OptionParsing, HelpListsEveryOptionAndVersionPrintsOneLine) {
  for (const char* flag : {"-h", "--help"}) {
    // The second argument is an unknown option, which would end in status 2 if parsing went on
    // past the help flag.
    const auto r = RunTool({flag, "--bogus-is-not-reached"});
    // Help is answered before anything else is looked at.
    EXPECT_EQ(r.status, 0) << flag << r.err;
    EXPECT_EQ(r.err, "");
    // Each entry is searched with its value names, so the help must show how an option is used.
    // The two leading dashes matter: `--map IN OUT` cannot be found inside `--normal-map IN OUT`,
    // nor `--progress` inside `--no-progress`. A new option is covered only once it is added here.
    for (const char* option : {"--map IN OUT", "--seed N", "--padding N|fill", "--size WxH", "--threads N", "--max-distance D|D%",
                               "--normal-map IN OUT", "--object-normal-map IN OUT", "--normal-y up|down", "--normal-y-out up|down",
                               "--color-map IN OUT", "--map-as-stored",
                               "--progress", "--no-progress", "--help", "--version"}) {
      EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
  }
  const auto v = RunTool({"--version"});
  EXPECT_EQ(v.status, 0);
  // The version itself is left open: the test fixes just the leading name with its space and,
  // below, the single line break.
  EXPECT_EQ(v.out.rfind("texshift ", 0), 0u) << v.out;
  EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 1) << v.out;
}

}  // namespace
}  // namespace texshift
