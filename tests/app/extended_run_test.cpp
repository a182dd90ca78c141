#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <ImfRgbaFile.h>
#include <OpenImageIO/imageio.h>
#include <sys/wait.h>

#include "app/app_support.hpp"
#include "example/example.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using Image = testing::RgbaImage;
const auto ReadImage = testing::ReadRgbaExr;

using testing::ListDir;
using testing::ReadText;
using testing::RunTool;
using testing::TempDir;

// Writes a W × H EXR of half R, G, B (no alpha) whose every texel is (r, g, b).
void WriteConstant(const std::string& path, int W, int H, float r, float g, float b) {
  const std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(W) * H, Imf::Rgba(r, g, b, 1.0f));
  Imf::RgbaOutputFile file(path.c_str(), W, H, Imf::WRITE_RGB);
  file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(W));
  file.writePixels(H);
}

// The small example case (64 × 64 maps) and two constant maps, written once.
class ExtendedRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    example::WriteCase(dir_->path, example::Pair::Retriangulated, 2000, 64, false);
    WriteConstant(*dir_ / "flat64.exr", 64, 64, 0.5f, 0.25f, 0.75f);
    WriteConstant(*dir_ / "flat32x16.exr", 32, 16, 0.5f, 0.25f, 0.75f);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string In(const std::string& name) { return *dir_ / name; }
  // The two meshes, then `rest`.
  static std::vector<std::string> Args(const std::vector<std::string>& rest) {
    std::vector<std::string> args = {In("source.obj"), In("target.obj")};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
  // The step log of a --map run: the meshes' lines, one load and one write
  // per map in order.
  static std::string MapLog(const std::vector<std::pair<std::string, std::string>>& maps) {
    std::string log = testing::FirstLines(
        testing::ExpectedStepLog({In("source.obj"), In("target.obj"), "", "", "", "", "", ""}), 15);
    for (const auto& m : maps) log += "LoadEXR " + m.first + "\nDone!\n";
    log += "Texshift\nDone!\n";
    for (const auto& m : maps) log += "WriteEXR " + m.second + "\nDone!\n";
    return log;
  }
  static TempDir* dir_;
};
TempDir* ExtendedRun::dir_ = nullptr;

TEST_F(ExtendedRun, EightOperandsWithOptionsKeepTheClassicLogAndFiles) {
  TempDir out;
  const std::vector<std::string> files = {In("source.obj"), In("target.obj"), In("D.exr"), In("S.exr"),
                                          In("R.exr"), out / "Do.exr", out / "So.exr", out / "Ro.exr"};
  std::vector<std::string> args = {"--seed", "3", "--no-progress", "--"};
  args.insert(args.end(), files.begin(), files.end());
  const auto r = RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, testing::ExpectedStepLog(files));
  EXPECT_EQ(ListDir(out.path), (std::vector<std::string>{"Do.exr", "Ro.exr", "So.exr"}));
}

// "--" ends the options, so file names starting with '-' may follow it;
// before it such a name is an option, unknown; "./-name" is a file anywhere.
TEST_F(ExtendedRun, SeedGivesTheSameOutputsForAnyThreadCountAndOtherSeedsDiffer) {
  TempDir out;
  struct Run {
    const char* seed;
    std::vector<std::string> extra, env;
    std::string file;
  };
  const Run runs[] = {{"12345678901234567890", {"--threads", "1"}, {}, "one"},
                      {"12345678901234567890", {}, {"OMP_NUM_THREADS=2"}, "two"},
                      {"12345678901234567890", {"--threads", "3"}, {}, "three"},
                      {"12345678901234567891", {"--threads", "2"}, {}, "other"}};
  for (const Run& run : runs) {
    // An EXR and a TIFF output each: same bytes, not only the same samples.
    std::vector<std::string> args = Args({"--map", In("D.exr"), out / (run.file + ".exr"), "--map", In("R.exr"),
                                          out / (run.file + ".tif"), "--method", "sample", "--seed", run.seed});
    args.insert(args.end(), run.extra.begin(), run.extra.end());
    const auto r = RunTool(args, run.env);
    ASSERT_EQ(r.status, 0) << run.file << ": " << r.err;
  }
  for (const char* ext : {".exr", ".tif"}) {
    const std::string one = ReadText(out / ("one" + std::string(ext)));
    EXPECT_EQ(ReadText(out / ("two" + std::string(ext))), one) << ext;
    EXPECT_EQ(ReadText(out / ("three" + std::string(ext))), one) << ext;
    EXPECT_NE(ReadText(out / ("other" + std::string(ext))), one) << ext;
  }
  // Runs a second apart would differ by a time stamp; none is written.
  auto tiff = OIIO::ImageInput::open(out / "one.tif");
  ASSERT_TRUE(tiff);
  EXPECT_EQ(tiff->spec().find_attribute("DateTime"), nullptr);
}

// Without --method, the --map form looks texels up and the eight operands
// (with options or without) keep the sampling method: each run's bytes are
// those of the run that names its method.
TEST_F(ExtendedRun, MethodDefaultsToTexelButEightOperandsSample) {
  TempDir out;
  const auto eight = [&](const std::string& tag) {
    std::vector<std::string> files = {In("source.obj"), In("target.obj"), In("D.exr"), In("S.exr"), In("R.exr")};
    for (const char* o : {"Do", "So", "Ro"}) files.push_back(out / (tag + o + ".exr"));
    return files;
  };
  struct Case {
    const char* name;
    std::vector<std::string> bare, named;  // without --method, and with it
    std::vector<std::string> outputs;      // compared file names
  };
  std::vector<Case> cases = {
      {"--map form", Args({"--map", In("D.exr"), out / "bare.exr", "--map", In("R.exr"), out / "bare.png"}),
       Args({"--method", "texel", "--map", In("D.exr"), out / "named.exr", "--map", In("R.exr"), out / "named.png"}),
       {".exr", ".png"}},
      {"eight operands with --seed", {"--seed", "5"}, {"--method", "sample", "--seed", "5"},
       {"Do.exr", "So.exr", "Ro.exr"}},
  };
  for (const std::string& f : eight("bare")) cases[1].bare.push_back(f);
  for (const std::string& f : eight("named")) cases[1].named.push_back(f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bare = RunTool(c.bare), named = RunTool(c.named);
    ASSERT_EQ(bare.status, 0) << bare.err;
    ASSERT_EQ(named.status, 0) << named.err;
    for (const std::string& o : c.outputs) {
      EXPECT_EQ(ReadText(out / ("bare" + o)), ReadText(out / ("named" + o))) << o;
    }
  }
  // And the default differs from the other method, so the comparison above
  // tells the methods apart.
  const auto sampled = RunTool(Args({"--method", "sample", "--seed", "5", "--map", In("D.exr"), out / "sampled.exr"}));
  ASSERT_EQ(sampled.status, 0) << sampled.err;
  EXPECT_NE(ReadText(out / "sampled.exr"), ReadText(out / "bare.exr"));
}

// Over a stack of layers, where a thread's earlier faces decide whether a
// face is answered among the crowded set or through the tree, both methods
// still give the same bytes for any thread count.
TEST(SeededRun, StackOfLayersGivesTheSameOutputsForAnyThreadCount) {
  TempDir in, out;
  example::CaseOptions options;
  options.stack = 400;
  options.jitter = 1e-4;
  example::WriteCase(in.path, example::Pair::SameGeometry, 3000, 64, false, options);
  for (const char* method : {"sample", "texel"}) {
    std::string first;
    for (const char* threads : {"1", "2", "3"}) {
      const std::string file = out / (std::string(method) + threads + ".exr");
      const auto r = RunTool({"--seed", "5", "--method", method, "--threads", threads, in / "source.obj",
                              in / "target.obj", "--map", in / "D.exr", file});
      ASSERT_EQ(r.status, 0) << method << " " << threads << ": " << r.err;
      if (first.empty()) first = ReadText(file);
      EXPECT_EQ(ReadText(file), first) << method << ", " << threads << " threads";
    }
  }
}

// A mesh of several objects is every face of every object: the source cut
// into two objects carries as the one object does.
TEST_F(ExtendedRun, EveryObjectOfAMeshIsCarried) {
  TempDir out;
  const std::string whole = ReadText(In("source.obj"));
  std::size_t faces = 0, at = 0;
  for (std::size_t p = 0; (p = whole.find("\nf ", p)) != std::string::npos; ++p) ++faces;
  std::string cut = whole;
  for (std::size_t seen = 0; (at = cut.find("\nf ", at)) != std::string::npos; ++at) {
    if (++seen == faces / 2) {
      cut.insert(at + 1, "o second half\n");
      break;
    }
  }
  testing::WriteText(out / "two.obj", cut);
  for (const char* source : {"one", "two"}) {
    const std::string mesh = std::string(source) == "one" ? In("source.obj") : out / "two.obj";
    const auto r = RunTool({"--method", "texel", mesh, In("target.obj"), "--map", In("D.exr"),
                            out / (std::string(source) + ".exr")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\nF:" + std::to_string(faces) + " 3\n"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(ReadText(out / "two.exr") == ReadText(out / "one.exr"));
}

TEST_F(ExtendedRun, OneMapAndSixMapsGiveTheSameResultsPerMap) {
  TempDir out;
  const auto single = RunTool(Args({"--method", "sample", "--seed", "7", "--map", In("S.exr"), out / "alone.exr"}));
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(testing::WithoutReportLines(single.out), MapLog({{In("S.exr"), out / "alone.exr"}}));

  std::vector<std::pair<std::string, std::string>> maps;
  std::vector<std::string> args = {"--method", "sample", "--seed", "7"};
  const char* inputs[] = {"D.exr", "S.exr", "R.exr", "flat32x16.exr", "S.exr", "D.exr"};
  for (int k = 0; k < 6; ++k) {
    maps.emplace_back(In(inputs[k]), out / ("m" + std::to_string(k) + ".exr"));
    args.insert(args.end(), {"--map", maps.back().first, maps.back().second});
  }
  const auto six = RunTool(Args(args));
  ASSERT_EQ(six.status, 0) << six.err;
  EXPECT_EQ(testing::WithoutReportLines(six.out), MapLog(maps));
  // The samples are the same whatever else is carried beside a map.
  EXPECT_EQ(ReadText(out / "m1.exr"), ReadText(out / "alone.exr"));
  EXPECT_EQ(ReadText(out / "m4.exr"), ReadText(out / "alone.exr"));
  EXPECT_EQ(ReadText(out / "m0.exr"), ReadText(out / "m5.exr"));
  EXPECT_NE(ReadText(out / "m0.exr"), ReadText(out / "m2.exr"));
  EXPECT_EQ(ReadImage(out / "m3.exr").width, 32);
  EXPECT_EQ(ReadImage(out / "m3.exr").height, 16);
}

TEST_F(ExtendedRun, SizeGivesOutputsOfThatSizeWithTheContentOfARunAtThatSize) {
  TempDir out;
  // A constant map read at 64 × 64 and written at 32 × 16 is, sample for
  // sample, the same map read and written at 32 × 16.
  const auto resized = RunTool(Args({"--method", "sample", "--seed", "11", "--size", "32x16", "--map", In("flat64.exr"),
                                     out / "resized.exr", "--map", In("D.exr"), out / "d.exr"}));
  ASSERT_EQ(resized.status, 0) << resized.err;
  const auto native = RunTool(Args({"--method", "sample", "--seed", "11", "--map", In("flat32x16.exr"), out / "native.exr"}));
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(ReadText(out / "resized.exr"), ReadText(out / "native.exr"));
  const Image d = ReadImage(out / "d.exr");
  EXPECT_EQ(d.width, 32);
  EXPECT_EQ(d.height, 16);

  // Larger than the input: every covered texel of a constant map keeps its value.
  const auto larger = RunTool(Args({"--size", "100x150", "--map", In("flat64.exr"), out / "large.exr"}));
  ASSERT_EQ(larger.status, 0) << larger.err;
  const Image large = ReadImage(out / "large.exr");
  ASSERT_EQ(large.width, 100);
  ASSERT_EQ(large.height, 150);
  int covered = 0;
  for (const Imf::Rgba& p : large.px) {
    if (float(p.a) == 0.0f) continue;
    ++covered;
    ASSERT_EQ(float(p.r), 0.5f);
    ASSERT_EQ(float(p.g), 0.25f);
    ASSERT_EQ(float(p.b), 0.75f);
  }
  EXPECT_GT(covered, 100 * 150 / 4);
}

TEST_F(ExtendedRun, PaddingFillsRingsAroundCoverageAndKeepsAlphaAsCoverage) {
  TempDir out;
  // On a large output the samples leave gaps; a constant map shows exactly
  // which texels were filled.
  for (const char* padding : {"0", "2", "fill"}) {
    const auto r = RunTool(Args({"--method", "sample", "--seed", "5", "--size", "1024x1024", "--padding", padding, "--map",
                                 In("flat64.exr"), out / (std::string(padding) + ".exr")}));
    ASSERT_EQ(r.status, 0) << padding << ": " << r.err;
  }
  const Image none = ReadImage(out / "0.exr"), two = ReadImage(out / "2.exr"), fill = ReadImage(out / "fill.exr");
  const int W = none.width, H = none.height;
  // Chessboard distance of every texel to the nearest covered one.
  std::vector<int> distance(static_cast<std::size_t>(W) * H, -1);
  std::vector<int> frontier;
  for (int i = 0; i < W * H; ++i) {
    if (float(none.px[i].a) == 1.0f) distance[i] = 0, frontier.push_back(i);
  }
  ASSERT_FALSE(frontier.empty());
  for (int d = 1; !frontier.empty(); ++d) {
    std::vector<int> next;
    for (int i : frontier) {
      for (int y = i / W - 1; y <= i / W + 1; ++y) {
        for (int x = i % W - 1; x <= i % W + 1; ++x) {
          if (x >= 0 && x < W && y >= 0 && y < H && distance[x + y * W] < 0) distance[x + y * W] = d, next.push_back(x + y * W);
        }
      }
    }
    frontier.swap(next);
  }
  int far = 0;
  for (int i = 0; i < W * H; ++i) {
    ASSERT_EQ(float(two.px[i].a), float(none.px[i].a)) << i;
    ASSERT_EQ(float(fill.px[i].a), float(none.px[i].a)) << i;
    const bool reached = distance[i] <= 2;
    ASSERT_EQ(float(two.px[i].r), reached ? 0.5f : 0.0f) << i << " at distance " << distance[i];
    ASSERT_EQ(float(two.px[i].b), reached ? 0.75f : 0.0f) << i;
    ASSERT_EQ(float(fill.px[i].g), 0.25f) << i;
    far += distance[i] > 2;
  }
  EXPECT_GT(far, 0) << "no texel lies beyond the margin";
}

// An OpenImageIO file's layout and samples (interleaved, as floats).
struct ImageFile {
  int width = 0, height = 0, channels = 0;
  OIIO::TypeDesc type;
  std::vector<float> samples;
};

ImageFile ReadImageFile(const std::string& path) {
  ImageFile f;
  auto in = OIIO::ImageInput::open(path);
  if (!in) return f;
  const OIIO::ImageSpec& spec = in->spec();
  f.width = spec.width, f.height = spec.height, f.channels = spec.nchannels, f.type = spec.format;
  f.samples.resize(static_cast<std::size_t>(f.width) * f.height * f.channels);
  in->read_image(0, 0, 0, f.channels, OIIO::TypeDesc::FLOAT, f.samples.data());
  return f;
}

void WriteImageFile(const std::string& path, int W, int H, int channels, OIIO::TypeDesc type,
                    const std::vector<float>& samples) {
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out);
  OIIO::ImageSpec spec(W, H, channels, type);
  ASSERT_TRUE(out->open(path, spec));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, samples.data()));
  ASSERT_TRUE(out->close());
}

// The README's first example: an 8-bit RGB PNG albedo and a 16-bit grey TIFF
// roughness, padded by 16 texels, with a coverage mask.
TEST_F(ExtendedRun, ImageMapsKeepTheirLayoutAndValuesAsStored) {
  TempDir out;
  // A constant roughness of 40000/65535 must come back as exactly 40000
  // wherever it is filled: carried as stored, no conversion on the way.
  WriteImageFile(out / "rough.tif", 64, 64, 1, OIIO::TypeDesc::UINT16,
                 std::vector<float>(64 * 64, 40000.0f / 65535.0f));
  std::vector<float> albedo(64 * 64 * 3);
  for (std::size_t i = 0; i < albedo.size(); ++i) albedo[i] = static_cast<float>((i * 37) % 256) / 255.0f;
  WriteImageFile(out / "albedo.png", 64, 64, 3, OIIO::TypeDesc::UINT8, albedo);
  const auto r = RunTool(Args({"--padding", "16", "--size", "256x256", "--coverage", out / "mask.png",
                               "--map", out / "albedo.png", out / "albedo_out.png",
                               "--map", out / "rough.tif", out / "rough_out.tif"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string head = testing::FirstLines(
      testing::ExpectedStepLog({In("source.obj"), In("target.obj"), "", "", "", "", "", ""}), 15);
  EXPECT_EQ(testing::WithoutReportLines(r.out), head + "LoadImage " + (out / "albedo.png") + "\nDone!\nLoadImage " + (out / "rough.tif") +
                       "\nDone!\nTexshift\nDone!\nWriteImage " + (out / "albedo_out.png") +
                       "\nDone!\nWriteImage " + (out / "rough_out.tif") + "\nDone!\nWriteCoverage " +
                       (out / "mask.png") + "\nDone!\n");

  const ImageFile albedoOut = ReadImageFile(out / "albedo_out.png");
  EXPECT_EQ(albedoOut.channels, 3);
  EXPECT_EQ(albedoOut.type, OIIO::TypeDesc::UINT8);
  EXPECT_EQ(albedoOut.width, 256);
  const ImageFile rough = ReadImageFile(out / "rough_out.tif");
  ASSERT_EQ(rough.channels, 1);
  EXPECT_EQ(rough.type, OIIO::TypeDesc::UINT16);
  const ImageFile mask = ReadImageFile(out / "mask.png");
  ASSERT_EQ(mask.width, 256);
  ASSERT_EQ(mask.height, 256);
  EXPECT_EQ(mask.channels, 1);
  EXPECT_EQ(mask.type, OIIO::TypeDesc::UINT8);
  int covered = 0, padded = 0;
  for (std::size_t i = 0; i < rough.samples.size(); ++i) {
    const long stored = std::lround(rough.samples[i] * 65535.0f);
    if (mask.samples[i] > 0.5f) ++covered;
    if (stored != 0) {
      ASSERT_EQ(stored, 40000) << i;
      padded += mask.samples[i] < 0.5f;
    }
  }
  EXPECT_GT(covered, 0);
  EXPECT_GT(padded, 0) << "the margin filled texels the samples did not reach";
}

TEST_F(ExtendedRun, AFailingStepLeavesNoOutputAtAll) {
  TempDir out;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string failing;
    int status;  // 2: refused by the option parser, before any step
  };
  const Case cases[] = {
      {"missing second input",
       Args({"--map", In("D.exr"), out / "a.exr", "--map", out / "none.exr", out / "b.exr"}), out / "none.exr", 1},
      {"second output in a missing directory",
       Args({"--map", In("D.exr"), out / "a.exr", "--map", In("S.exr"), out / "missing/b.exr"}),
       out / "missing/b.exr", 1},
      {"output of no known format",
       Args({"--map", In("D.exr"), out / "a.exr", "--map", In("S.exr"), out / "b.xyz"}), out / "b.xyz", 2},
      {"coverage of no known format",
       Args({"--coverage", out / "mask.xyz", "--map", In("D.exr"), out / "a.exr"}), out / "mask.xyz", 2},
  };
  for (const Case& c : cases) {
    const auto r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err.rfind("texshift: error: " + c.failing + ": ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name;
    EXPECT_TRUE(ListDir(out.path).empty()) << c.name;
  }
}

TEST_F(ExtendedRun, ProgressGoesToStandardErrorAndLeavesTheLogAlone) {
  TempDir out;
  const auto quiet = RunTool(Args({"--map", In("D.exr"), out / "a.exr"}));
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "") << "no bar by default when standard error is not a terminal";
  const auto shown = RunTool(Args({"--no-progress", "--progress", "--map", In("D.exr"), out / "a.exr"}));
  ASSERT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, quiet.out);
  EXPECT_NE(shown.err.find("100%"), std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.back(), '\n');
  const auto hidden = RunTool(Args({"--progress", "--no-progress", "--map", In("D.exr"), out / "a.exr"}));
  EXPECT_EQ(hidden.err, "");
}

// A run stopped by a signal while it writes removes its temporary files and
// ends of that signal; a run with options leaves no output at all.
TEST(Interrupt, RemovesTemporaryFilesAndEndsOfTheSignal) {
  TempDir in;
  example::WriteCase(in.path, example::Pair::Retriangulated, 2000, 64, false);
  // Large outputs make the writing last (large inputs, for the classic form).
  WriteConstant(in / "big.exr", 2048, 2048, 0.5f, 0.25f, 0.75f);
  struct Case {
    const char* name;
    int signal;
    bool classic;
  };
  const Case cases[] = {{"classic, SIGTERM", SIGTERM, true},
                        {"options, SIGINT", SIGINT, false},
                        {"options, SIGHUP", SIGHUP, false},
                        {"options, SIGTERM", SIGTERM, false}};
  for (const Case& c : cases) {
    TempDir out;
    std::vector<std::string> args = {in / "source.obj", in / "target.obj"};
    if (c.classic) {
      args.insert(args.end(), {in / "big.exr", in / "big.exr", in / "big.exr", out / "Do.exr", out / "So.exr",
                               out / "Ro.exr"});
    } else {
      args.insert(args.end(), {"--size", "2048x2048"});
      for (int k = 0; k < 6; ++k) args.insert(args.end(), {"--map", in / "D.exr", out / ("m" + std::to_string(k) + ".exr")});
    }
    const int status = testing::StopWhileWriting(args, out.path, c.signal);
    ASSERT_NE(status, -1) << c.name << ": no temporary file seen";
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
    for (const std::string& name : ListDir(out.path)) {
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << c.name << ": " << name;
      if (!c.classic) ADD_FAILURE() << c.name << ": " << name << " written";
    }
  }
}

}  // namespace
}  // namespace texshift
