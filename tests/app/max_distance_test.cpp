// The distance limit (--max-distance): samples and texels whose closest
// source point lies beyond it carry no colour, every other one gets exactly
// what an unlimited run gives it, in every driver.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <omp.h>

#include "app/inputs.hpp"
#include "app/memory_plan.hpp"
#include "app/options.hpp"
#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "test_support.hpp"
#include "texture/exr_header.hpp"
#include "exact_compare.hpp"
#include "sampling/correspondence.hpp"
#include "sampling/reference_correspondence.hpp"
#include "search/closest_point.hpp"
#include "search/source_search.hpp"
#include "texel/texel_coverage.hpp"
#include "texel/texel_match.hpp"
#include "thread_count.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

using Image = testing::RgbaImage;
const auto ReadImage = testing::ReadRgbaExr;

using testing::ReadText;
using testing::RunTool;
using testing::TempDir;

constexpr double kInf = std::numeric_limits<double>::infinity();

using testing::SameBits;

// `m` scaled about the origin by `scale`, then moved by `dx` along x.
example::ExampleMesh Moved(example::ExampleMesh m, double scale, double dx) {
  for (std::size_t i = 0; i < m.V.size(); ++i) m.V[i] = m.V[i] * scale + (i % 3 == 0 ? dx : 0.0);
  return m;
}

// One mesh of the two parts `a` and `b`, each with its UVs squeezed into a
// half of the UV square with a gap between them (u in [0.02, 0.45] and
// [0.55, 0.98]) or, `tiled`, each filling a UV tile of its own (1001, 1002).
example::ExampleMesh SideBySide(const example::ExampleMesh& a, const example::ExampleMesh& b, bool tiled) {
  example::ExampleMesh m;
  for (const example::ExampleMesh* part : {&a, &b}) {
    const bool second = part == &b;
    const int vBase = static_cast<int>(m.V.size() / 3), tBase = static_cast<int>(m.TC.size() / 2);
    m.V.insert(m.V.end(), part->V.begin(), part->V.end());
    for (std::size_t i = 0; i < part->TC.size(); i += 2) {
      const double u = part->TC[i], v = part->TC[i + 1];
      m.TC.push_back(tiled ? (second ? 1.02 : 0.02) + 0.96 * u : (second ? 0.55 : 0.02) + 0.43 * u);
      m.TC.push_back(0.02 + 0.96 * v);
    }
    for (int f : part->F) m.F.push_back(vBase + f);
    for (int t : part->FTC) m.FTC.push_back(tBase + t);
  }
  return m;
}

// The source of every case: the example torus in its grid layout (major
// radius 1, minor about 0.35).
example::ExampleMesh SourceTorus() { return example::MakeTorus(24, 12, example::Layout::Grid, false); }

// A target over the source's surface, retriangulated, and a copy of it 10
// units away (at least about 7 from the source).
example::ExampleMesh NearAndFar(bool tiled) {
  const example::ExampleMesh near = example::MakeTorus(24, 12, example::Layout::Grid, true);
  return SideBySide(near, Moved(near, 1.0, 10.0), tiled);
}

// A target whose distance from the source varies across it (the torus grown
// by a quarter: from 0 to about 0.45), after a far copy of it (so that faces
// beyond any limit come first).
example::ExampleMesh GrownAndFar() {
  const example::ExampleMesh grown = Moved(example::MakeTorus(20, 10, example::Layout::Charts, true), 1.25, 0.0);
  return SideBySide(Moved(grown, 1.0, 10.0), grown, false);
}

// The tree query with a limit reports what the unlimited query reports for
// every point within the limit, and nothing for the others; a point exactly
// at the limit is within it.
TEST(MaxDistance, BoundedQueryAgreesWithTheUnboundedOne) {
  const Mesh source = testing::MeshFromExample(SourceTorus());
  ClosestPointTree tree;
  BuildClosestPointTree(source, 2, tree);
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state >> 11) * 0x1p-53 * 6.0 - 3.0;
  };
  for (const double limit : {0.0, 0.05, 0.3, 1.0, kInf}) {
    int within = 0, beyond = 0;
    for (int k = 0; k < 2000; ++k) {
      const double p[3] = {next(), next(), next() * 0.3};
      const ClosestPoint plain = QueryClosestPoint(tree, p, kInf);
      for (const double upper : {kInf, std::sqrt(plain.sqrD) * 1.5}) {
        ClosestPoint cp;
        cp.face = -7;
        if (QueryClosestPointWithin(tree, p, upper, limit, cp)) {
          ++within;
          EXPECT_LE(plain.sqrD, limit * limit);
          EXPECT_EQ(cp.face, plain.face);
          EXPECT_TRUE(SameBits(cp.sqrD, plain.sqrD));
          for (int c = 0; c < 3; ++c) EXPECT_TRUE(SameBits(cp.point[c], plain.point[c]));
        } else {
          ++beyond;
          EXPECT_GT(plain.sqrD, limit * limit);
          EXPECT_EQ(cp.face, -7) << "left alone";
        }
      }
    }
    if (limit > 0.0) {
      EXPECT_GT(within, 0) << limit;
    }
    if (limit < 1.0) {
      EXPECT_GT(beyond, 0) << limit;
    }
  }

  // One flat triangle and a point straight above it at 0.5: squared distance 0.25.
  const Mesh flat = testing::MeshFromExample(example::MakeStack(1, 0.0));
  ClosestPointTree one;
  BuildClosestPointTree(flat, 1, one);
  const double above[3] = {0.0, 0.0, 0.5};
  ASSERT_EQ(QueryClosestPoint(one, above, kInf).sqrD, 0.25);
  ClosestPoint cp;
  EXPECT_TRUE(QueryClosestPointWithin(one, above, kInf, 0.5, cp));
  EXPECT_FALSE(QueryClosestPointWithin(one, above, kInf, std::nextafter(0.5, 0.0), cp));
  // A point that is not finite is answered as without a limit.
  const double lost[3] = {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};
  EXPECT_TRUE(QueryClosestPointWithin(one, lost, kInf, 0.5, cp));
  EXPECT_TRUE(std::isnan(cp.sqrD));
}

// The matching tests' cases, which between them reach every route of the
// search: faces wholly beyond the limit, faces across it (candidate lists
// and lanes), and a stack of layers (the search among crowded sets).
struct LimitCase {
  const char* name;
  example::ExampleMesh source, target;
  double limit;
};

std::vector<LimitCase> LimitCases() {
  return {{"grown torus and a far copy", SourceTorus(), GrownAndFar(), 0.12},
          {"stack of 600 layers", example::MakeStack(600, 1e-4),
           example::MakeTorus(10, 5, example::Layout::Charts, true), 0.2}};
}

// The sampling method's matching with a limit: a sample is either exactly
// what the unlimited matching gives it or marked as carrying no colour, and
// marked exactly when it lies farther than the limit (as the brute force
// measures it, within rounding). The cases reach every route: faces wholly
// beyond the limit, faces across it (candidate lists and lanes), and a stack
// of layers (the dense search). One thread, so that the dense search's
// held sets come in the same order in both runs.
TEST(MaxDistance, LimitedMatchingKeepsEverySampleWithinAndMarksTheRest) {
  const std::vector<LimitCase> cases = LimitCases();
  const testing::ThreadCountGuard one(1);
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh source = testing::MeshFromExample(c.source), target = testing::MeshFromExample(c.target);
    BatchSeeds seeds;
    for (int b = 0; b < kBatchCount; ++b) seeds[b] = 0x9e3779b9u * (b + 5);
    UVBatches freeT, freeS, limitedT, limitedS;
    BuildCorrespondences(source, target, seeds, freeT, freeS);
    SourceSearch search;
    StartSourceSearch(source, c.limit, search);
    CorrespondenceRun run;
    StartCorrespondences(search, seeds, run);
    CorrespondFaces(target, run, target.nF, limitedT, limitedS);
    std::size_t kept = 0, marked = 0;
    std::vector<double> points;
    UVList uvs;
    for (int b = 0; b < kBatchCount; ++b) {
      SampleTargetSurface(target, seeds[b], points, uvs);
      ASSERT_EQ(limitedT[b].size(), freeT[b].size());
      for (std::size_t j = 0; j < freeT[b].size(); ++j) {
        const double d = std::sqrt(
            ClosestPointBruteForce(source.flatV.data(), source.flatF.data(), source.nF, &points[3 * j]).sqrD);
        if (IsUnmatched(limitedT[b][j])) {
          ++marked;
          ASSERT_GT(d, c.limit * (1.0 - 1e-9)) << "batch " << b << " face " << j;
          continue;
        }
        ++kept;
        ASSERT_LE(d, c.limit * (1.0 + 1e-9)) << "batch " << b << " face " << j;
        ASSERT_TRUE(SameBits(limitedT[b][j].u, freeT[b][j].u) && SameBits(limitedT[b][j].v, freeT[b][j].v))
            << "batch " << b << " face " << j;
        ASSERT_TRUE(SameBits(limitedS[b][j].u, freeS[b][j].u) && SameBits(limitedS[b][j].v, freeS[b][j].v))
            << "batch " << b << " face " << j;
      }
    }
    EXPECT_GT(kept, 0u);
    EXPECT_GT(marked, 0u);
  }
}

// The per-texel method's matching with a limit: a texel loses its source UV
// exactly when its closest point's squared distance exceeds the limit's
// square; the others, and the footprints of faces with any texel left, are
// bit for bit those of the unlimited matching, also where a face's first
// texel lies beyond the limit and a later one within, and over a stack of
// layers (answered among the crowded set). One thread, as above.
TEST(MaxDistance, LimitedTexelMatchingKeepsEveryTexelWithinAndDropsTheRest) {
  const std::vector<LimitCase> cases = LimitCases();
  const testing::ThreadCountGuard one(1);
  std::size_t firstBeyondLaterWithin = 0;
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh source = testing::MeshFromExample(c.source), target = testing::MeshFromExample(c.target);
    const double limit = c.limit;
    TexelCoverage coverage;
    BuildTexelCoverage(target, 128, 128, coverage);
    SourceSearch unlimited, limited;
    StartSourceSearch(source, INFINITY, unlimited);
    StartSourceSearch(source, limit, limited);
    TexelMatches freeMatches, limitedMatches;
    std::vector<ClosestPoint> freeClosest, limitedClosest;
    MatchTexels(target, unlimited, coverage, freeMatches, &freeClosest);
    MatchTexels(target, limited, coverage, limitedMatches, &limitedClosest);
    std::size_t kept = 0, dropped = 0;
    for (std::int32_t j = 0; j < target.nF; ++j) {
      const std::int64_t begin = coverage.faceStart[static_cast<std::size_t>(j)];
      const std::int64_t end = coverage.faceStart[static_cast<std::size_t>(j) + 1];
      bool any = false;
      for (std::int64_t i = begin; i < end; ++i) {
        const std::size_t t = static_cast<std::size_t>(i);
        const double* uv = &limitedMatches.uv[2 * t];
        if (freeClosest[t].sqrD > limit * limit) {
          ++dropped;
          ASSERT_TRUE(std::isnan(uv[0]) && std::isnan(uv[1])) << "texel " << i;
          ASSERT_EQ(limitedClosest[t].sqrD, kInf);
          continue;
        }
        ++kept;
        if (!any && i > begin) ++firstBeyondLaterWithin;
        any = true;
        ASSERT_TRUE(SameBits(uv[0], freeMatches.uv[2 * t]) && SameBits(uv[1], freeMatches.uv[2 * t + 1]))
            << "texel " << i;
        ASSERT_EQ(limitedClosest[t].face, freeClosest[t].face);
      }
      const double* J = &limitedMatches.jacobian[4 * static_cast<std::size_t>(j)];
      const double* freeJ = &freeMatches.jacobian[4 * static_cast<std::size_t>(j)];
      for (int k = 0; k < 4; ++k) {
        if (any) {
          ASSERT_TRUE(SameBits(J[k], freeJ[k])) << "face " << j;
        } else {
          ASSERT_TRUE(std::isnan(J[k])) << "face " << j;
        }
      }
    }
    EXPECT_GT(kept, 0u);
    EXPECT_GT(dropped, 0u);
  }
  EXPECT_GT(firstBeyondLaterWithin, 0u);
}

// Accepted values of --max-distance, and the limit they give once the
// source is known; the malformed ones are in the table of bad options.
TEST(MaxDistance, OptionValuesAndTheLimitTheyGive) {
  // A right triangle with legs 3 and 4 (diagonal 5), and a vertex no face uses.
  example::ExampleMesh m;
  m.V = {0, 0, 0, 3, 0, 0, 0, 4, 0, 100, 100, 100};
  m.F = {0, 1, 2};
  m.TC = {0, 0, 1, 0, 0, 1};
  m.FTC = {0, 1, 2};
  const Mesh source = testing::MeshFromExample(m);
  ASSERT_EQ(BoundingBoxDiagonal(source), 5.0);
  struct Case {
    const char* value;
    double limit;
  };
  const Case cases[] = {{"0", 0.0}, {"2", 2.0}, {"0.25", 0.25}, {".5", 0.5}, {"5.", 5.0}, {"1e-3", 1e-3},
                        {"10%", 0.5}, {"0%", 0.0}, {"300%", 15.0}, {"1e10", 1e10}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"texshift", "--max-distance", c.value, "a.obj", "b.obj", "--map", "i.exr", "o.exr"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Options o;
    ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), o), -1) << c.value;
    EXPECT_EQ(MaxDistanceOf(o, source), c.limit) << c.value;
  }
  Options none;
  EXPECT_EQ(MaxDistanceOf(none, source), kInf);
}

bool SamePixel(const Imf::Rgba& a, const Imf::Rgba& b) {
  return a.r.bits() == b.r.bits() && a.g.bits() == b.g.bits() && a.b.bits() == b.b.bits() && a.a.bits() == b.a.bits();
}

bool Empty(const Imf::Rgba& p) { return float(p.r) == 0.0f && float(p.g) == 0.0f && float(p.b) == 0.0f && float(p.a) == 0.0f; }

// The near-and-far case on disk: the source, the target in one UV square
// and over two UV tiles, and the three example textures (64 × 64).
class MaxDistanceRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const example::ExampleMesh source = SourceTorus();
    example::WriteObj(source, *dir_ / "source.obj");
    example::WriteObj(NearAndFar(false), *dir_ / "target.obj");
    example::WriteObj(NearAndFar(true), *dir_ / "tiled.obj");
    const char* names[] = {"D.exr", "S.exr", "R.exr"};
    for (int k = 0; k < 3; ++k) example::WriteExr(example::PaintLayout(source, k, 64, 64), *dir_ / names[k], false, false);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string In(const std::string& name) { return *dir_ / name; }
  static TempDir* dir_;
};
TempDir* MaxDistanceRun::dir_ = nullptr;

// Standard error without the warnings on a run's figures: the far part of
// this suite's target is far from the source on purpose, and an output (or
// tile) that reaches it, or reaches nothing of it under a limit, says so.
std::string WithoutMismatch(const std::string& err) {
  std::string kept;
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
    const std::string line = err.substr(at, end - at);
    bool figures = false;
    for (const char* what : {": the surfaces do not match: ", ": nothing reached: ", ": every texel written holds one colour",
                             " of the target was reached (of its "}) {
      figures = figures || line.find(what) != std::string::npos;
    }
    if (line.rfind("texshift: warning: ", 0) != 0 || !figures) kept += line;
    at = end;
  }
  return kept;
}

// Runs the tool and expects success, and no line on standard error but
// those WithoutMismatch drops.
void RunOk(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  const auto r = RunTool(args, env);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(WithoutMismatch(r.err), "");
}

// A target part far from the source stays empty, while the near part comes
// out exactly as without the limit: both methods, a plain and a repeating
// (--wrap) run.
TEST_F(MaxDistanceRun, AFarPartStaysEmptyAndTheNearPartIsUnchanged) {
  for (const char* method : {"sample", "texel"}) {
    for (const bool wrap : {false, true}) {
      SCOPED_TRACE(std::string(method) + (wrap ? " --wrap" : ""));
      TempDir out;
      std::vector<std::string> common = {"--method", method, "--seed", "3", In("source.obj"), In("target.obj")};
      if (wrap) common.push_back("--wrap");
      std::vector<std::string> free = common, limited = common;
      free.insert(free.end(), {"--map", In("D.exr"), out / "free.exr"});
      limited.insert(limited.end(), {"--max-distance", "1", "--map", In("D.exr"), out / "limited.exr"});
      // Without the limit the far part takes its colour from a source far
      // away, which the run says (one warning line); with it, nothing does.
      const auto r = RunTool(free);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.rfind("texshift: warning: " + out / "free.exr" + ": the surfaces do not match: ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      RunOk(limited);
      const Image a = ReadImage(out / "free.exr"), b = ReadImage(out / "limited.exr");
      ASSERT_EQ(a.width, b.width);
      ASSERT_EQ(a.height, b.height);
      int nearCovered = 0, farCovered = 0;
      for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * a.width + x;
          if (2 * x < a.width) {
            ASSERT_TRUE(SamePixel(a.px[i], b.px[i])) << x << ", " << y;
            nearCovered += float(b.px[i].a) > 0.0f;
          } else {
            ASSERT_TRUE(Empty(b.px[i])) << x << ", " << y;
            farCovered += float(a.px[i].a) > 0.0f;
          }
        }
      }
      EXPECT_GT(nearCovered, a.width * a.height / 8);
      EXPECT_GT(farCovered, a.width * a.height / 8) << "without the limit, the far part takes colour";
    }
  }
}

// A limit beyond every distance in the case changes no byte of any output,
// given as a distance or as a percentage of the source's size, with --map or
// the six classic operands, for both methods.
TEST_F(MaxDistanceRun, ALimitBeyondEveryDistanceChangesNothing) {
  // Every distance here is below 13; the source's diagonal is about 3.9.
  const char* const tags[] = {"free", "far", "pct"};
  const std::vector<std::string> limits[] = {{}, {"--max-distance", "100"}, {"--max-distance", "1000%"}};
  for (const char* method : {"sample", "texel"}) {
    for (const bool classic : {false, true}) {
      SCOPED_TRACE(std::string(method) + (classic ? " classic operands" : " --map"));
      TempDir out;
      for (int k = 0; k < 3; ++k) {
        const std::string tag = tags[k];
        std::vector<std::string> args = {"--method", method, "--seed", "9"};
        args.insert(args.end(), limits[k].begin(), limits[k].end());
        if (classic) {
          args.insert(args.end(), {"--", In("source.obj"), In("target.obj"), In("D.exr"), In("S.exr"), In("R.exr"),
                                   out / (tag + "D.exr"), out / (tag + "S.exr"), out / (tag + "R.exr")});
        } else {
          args.insert(args.end(), {In("source.obj"), In("target.obj"), "--map", In("S.exr"), out / (tag + ".exr")});
        }
        RunOk(args);
      }
      for (const char* suffix : classic ? std::vector<const char*>{"D.exr", "S.exr", "R.exr"}
                                        : std::vector<const char*>{".exr"}) {
        const std::string free = ReadText(out / (std::string("free") + suffix));
        EXPECT_TRUE(ReadText(out / (std::string("far") + suffix)) == free) << suffix;
        EXPECT_TRUE(ReadText(out / (std::string("pct") + suffix)) == free) << suffix;
      }
    }
  }
}

// Over UV tiles: the near part's tile comes out as without the limit, the far
// part's tile is empty.
TEST_F(MaxDistanceRun, TileRunsLeaveTheFarTileEmpty) {
  for (const char* method : {"sample", "texel"}) {
    SCOPED_TRACE(method);
    TempDir out;
    RunOk({"--method", method, "--seed", "4", In("source.obj"), In("tiled.obj"), "--map", In("D.exr"),
         out / "free.<UDIM>.exr"});
    RunOk({"--method", method, "--seed", "4", "--max-distance", "25%", In("source.obj"), In("tiled.obj"), "--map",
         In("D.exr"), out / "limited.<UDIM>.exr"});
    EXPECT_TRUE(ReadText(out / "limited.1001.exr") == ReadText(out / "free.1001.exr"));
    const Image far = ReadImage(out / "limited.1002.exr"), free = ReadImage(out / "free.1002.exr");
    int covered = 0;
    for (std::size_t i = 0; i < far.px.size(); ++i) {
      ASSERT_TRUE(Empty(far.px[i])) << i;
      covered += float(free.px[i].a) > 0.0f;
    }
    EXPECT_GT(covered, 0);
  }
}

// The peak of a run carrying the first n of the case's three textures, as
// the tool works it out.
std::uint64_t PeakOfFirst(const std::string& dir, std::size_t n) {
  Mesh source, target;
  ::testing::internal::CaptureStdout();
  source.LoadObj((dir + "/source.obj").c_str());
  target.LoadObj((dir + "/target.obj").c_str());
  ::testing::internal::GetCapturedStdout();
  std::vector<TextureNeed> needs;
  for (const char* name : {"D.exr", "S.exr", "R.exr"}) {
    const ExrLayout layout = InspectExr((dir + "/" + name).c_str());
    needs.push_back(NeedOfTexture(layout, 3, layout.width, layout.height, Imf::globalThreadCount()));
  }
  return GroupPeak(needs, 0, n, RunShape{source.nV, source.nF, target.nF, omp_get_max_threads()});
}

// Runs whose textures go one at a time keep the limit: their results are
// those of a run that carries them together.
TEST_F(MaxDistanceRun, GroupedRunsKeepTheLimit) {
  const std::uint64_t one = PeakOfFirst(dir_->path, 1), two = PeakOfFirst(dir_->path, 2);
  ASSERT_LT(one, two);
  TempDir together, grouped;
  for (const TempDir* out : {&together, &grouped}) {
    std::vector<std::string> env;
    if (out == &grouped) env.push_back(std::string(kMemoryLimitVariable) + "=" + std::to_string(one + (two - one) / 2));
    RunOk({"--seed", "8", "--max-distance", "1", "--", In("source.obj"), In("target.obj"), In("D.exr"), In("S.exr"),
         In("R.exr"), *out / "Do.exr", *out / "So.exr", *out / "Ro.exr"},
        env);
  }
  for (const char* name : {"Do.exr", "So.exr", "Ro.exr"}) {
    EXPECT_TRUE(ReadText(grouped / name) == ReadText(together / name)) << name;
  }
  // The limit took effect: the far half is empty.
  const Image d = ReadImage(grouped / "Do.exr");
  for (int y = 0; y < d.height; ++y) {
    for (int x = d.width / 2; x < d.width; ++x) {
      ASSERT_TRUE(Empty(d.px[static_cast<std::size_t>(y) * d.width + x])) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace texshift
