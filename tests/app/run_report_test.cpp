// The run's figures (--report), the warnings on results that cannot be
// right and --strict, on small pairs made here: a plane and the same plane
// moved along its normal, scaled, or reaching one colour only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "example/example.hpp"
#include "test_support.hpp"

namespace texshift {
namespace {

using testing::ListDir;
using testing::ReadText;
using testing::RunTool;
using testing::TempDir;

// The unit square [0, 1]² at height z, its x multiplied by `xScale`, then
// all scaled by `scale` about the origin, as n × n cells of two triangles
// (the diagonal one way or, `flip`, the other), its UVs the square's own x, y.
example::ExampleMesh Plane(int n, double z, double scale, bool flip, double xScale = 1.0) {
  example::ExampleMesh m;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const double x = static_cast<double>(i) / n, y = static_cast<double>(j) / n;
      m.V.insert(m.V.end(), {x * xScale * scale, y * scale, z * scale});
      m.TC.insert(m.TC.end(), {x, y});
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      const std::vector<int> f = flip ? std::vector<int>{a, b, c, b, d, c} : std::vector<int>{a, b, d, a, d, c};
      m.F.insert(m.F.end(), f.begin(), f.end());
      m.FTC.insert(m.FTC.end(), f.begin(), f.end());
    }
  }
  return m;
}

// A W × W painting: red on the left half of the UV square, blue on the right.
example::Painting TwoColours(int w) {
  example::Painting p;
  p.width = p.height = w;
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(w);
  p.r.assign(n, 0.0f);
  p.g.assign(n, 0.0f);
  p.b.assign(n, 0.0f);
  p.covered.assign(n, 1);
  for (std::size_t i = 0; i < n; ++i) (2 * static_cast<int>(i % static_cast<std::size_t>(w)) < w ? p.r : p.b)[i] = 1.0f;
  return p;
}

// The source plane at height 0 with its two-colour map, in `dir`.
void WriteSource(const TempDir& dir) {
  example::WriteObj(Plane(16, 0.0, 1.0, false), dir / "source.obj");
  example::WriteExr(TwoColours(64), dir / "D.exr");
}

// The lines of `text` that start with `start`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, start.size(), start) == 0) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The target moved by d along the normal: every texel's closest point lies
// exactly d away, so the median, the 95th percentile and the largest
// distance are all d (in mesh units, and d / √2 of the source's diagonal);
// every texel the UVs cover is reached, and the meshes' figures are theirs;
// the distance map says d at every texel.
TEST(RunReport, AKnownOffsetGivesItsDistances) {
  constexpr double d = 0.004;
  for (const char* method : {"texel", "sample"}) {
    SCOPED_TRACE(method);
    TempDir dir;
    WriteSource(dir);
    example::WriteObj(Plane(12, d, 1.0, true), dir / "target.obj");
    const auto r = RunTool({"--method", method, "--seed", "1", "--size", "32x32", dir / "source.obj",
                            dir / "target.obj", "--map", dir / "D.exr", dir / "out.png", "--report", dir / "report.json",
                            "--distance-map", dir / "distance.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const nlohmann::json j = nlohmann::json::parse(ReadText(dir / "report.json"));
    ASSERT_EQ(j["outputs"].size(), 1u);
    const nlohmann::json& o = j["outputs"][0];
    EXPECT_EQ(o["file"], dir / "out.png");
    EXPECT_EQ(o["covered"], 32 * 32);
    EXPECT_EQ(o["reached_share"], 1.0);
    EXPECT_EQ(o["unreached"], 0);
    for (const char* p : {"p50", "p95", "max"}) {
      EXPECT_NEAR(o["distance_mesh_units"][p].get<double>(), d, 1e-6) << p;
      EXPECT_NEAR(o["distance"][p].get<double>(), d / std::sqrt(2.0), 1e-6) << p;
    }
    EXPECT_EQ(j["meshes"]["source"]["faces"], 2 * 16 * 16);
    EXPECT_EQ(j["meshes"]["target"]["faces"], 2 * 12 * 12);
    EXPECT_EQ(j["meshes"]["target"]["uvs_outside"], 0);
    EXPECT_NEAR(j["meshes"]["target"]["uv_area"].get<double>(), 1.0, 1e-9);
    EXPECT_NEAR(j["meshes"]["source"]["diagonal"].get<double>(), std::sqrt(2.0), 1e-9);
    EXPECT_TRUE(j["warnings"].empty());
    // The distance map holds d at every texel (the target covers them all).
    const testing::RgbaImage map = testing::ReadRgbaExr(dir / "distance.exr");
    ASSERT_EQ(map.width, 32);
    ASSERT_EQ(map.height, 32);
    for (const auto& px : map.px) ASSERT_NEAR(static_cast<float>(px.r), d, 1e-5);
    // The step log ends with one line per map.
    const std::vector<std::string> lines = LinesStarting(r.out, "Report ");
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].rfind("Report " + dir / "out.png" + ": reached 100.0 % of the target, p95 distance 0.004 (",
                             0),
              0u)
        << lines[0];
  }
}

// A target whose UVs cover only part of the texture, in a region whose
// edges cut through texels (the UV square shrunk to [0.13, 0.71]², then
// sheared): both methods count the same texels as the UVs' (those a UV
// triangle touches), fewer than the texture's.
TEST(RunReport, BothMethodsCountTheSameUVTexels) {
  TempDir dir;
  WriteSource(dir);
  example::ExampleMesh target = Plane(9, 0.002, 1.0, false);
  for (std::size_t i = 0; i < target.TC.size(); i += 2) {
    target.TC[i] = 0.13 + 0.58 * target.TC[i] + 0.07 * target.TC[i + 1];
    target.TC[i + 1] = 0.13 + 0.58 * target.TC[i + 1];
  }
  example::WriteObj(target, dir / "target.obj");
  std::int64_t uvTexels[2] = {0, 0};
  int at = 0;
  for (const char* method : {"texel", "sample"}) {
    SCOPED_TRACE(method);
    const auto r = RunTool({"--method", method, "--seed", "1", "--size", "37x29", dir / "source.obj", dir / "target.obj",
                            "--map", dir / "D.exr", dir / "out.exr", "--report", dir / "report.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json o = nlohmann::json::parse(ReadText(dir / "report.json"))["outputs"][0];
    uvTexels[at++] = o["uv_texels"].get<std::int64_t>();
    EXPECT_EQ(o["unreached"], 0);
  }
  EXPECT_EQ(uvTexels[0], uvTexels[1]);
  EXPECT_GT(uvTexels[0], 0);
  EXPECT_LT(uvTexels[0], 37 * 29 / 2);
}

// Each warning, from a pair made for it, as one line on standard error with
// its figure; the outputs are still put in place. Under --strict the same
// run fails with that line as its error, and puts nothing in place.
TEST(RunReport, EachWarningComesFromItsCaseAndStrictRefuses) {
  struct Case {
    const char* name;
    example::ExampleMesh target;
    std::vector<std::string> options;
    const char* on;    // "target" or "out": the file the line names
    const char* what;  // the line's text after the file, or its start
  };
  const std::vector<Case> cases = {
      {"units", Plane(12, 0.0, 100.0, true), {}, "target",
       ": the meshes are 100× apart in size; are their units the same? see --source-scale"},
      {"nothing reached", Plane(12, 0.05, 1.0, true), {"--max-distance", "0.01"}, "out",
       ": nothing reached: none of the 1024 texels the target's UVs cover got a value (1024 had no source point within "
       "--max-distance)"},
      {"far apart", Plane(12, 0.05, 1.0, true), {}, "out",
       ": the surfaces do not match: 95 % of the texels lie within 0.05 of the source, 3.54 % of its bounding-box "
       "diagonal (more than 1 %); are they the same surface, placed alike?"},
      // Over the red half of the source only.
      {"one colour", Plane(4, 0.0, 1.0, true, 0.45), {}, "out",
       ": every texel written holds one colour, from an input of many; do the meshes overlap in space?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(strict ? "--strict" : "warning");
      TempDir dir;
      WriteSource(dir);
      example::WriteObj(c.target, dir / "target.obj");
      std::vector<std::string> args = {"--size", "32x32", dir / "source.obj", dir / "target.obj", "--map",
                                       dir / "D.exr", dir / "out.png", "--report", dir / "report.json"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      if (strict) args.push_back("--strict");
      const auto r = RunTool(args);
      const std::string file = std::string(c.on) == "target" ? dir / "target.obj" : dir / "out.png";
      if (strict) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "texshift: error: " + file + c.what + "\n");
        EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"D.exr", "source.obj", "target.obj"}));
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<std::string> lines = LinesStarting(r.err, "texshift: warning: ");
      EXPECT_EQ(lines.size(), std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
      EXPECT_NE(std::find(lines.begin(), lines.end(), "texshift: warning: " + file + c.what), lines.end()) << r.err;
      const nlohmann::json j = nlohmann::json::parse(ReadText(dir / "report.json"));
      EXPECT_EQ(j["warnings"].size(), lines.size());
    }
  }
}

// The project's example pair (a torus and its retriangulation, each in its
// own layout), carried by both methods, gives no warning.
TEST(RunReport, TheExamplePairIsSilent) {
  TempDir dir;
  const example::ExampleMesh source = example::MakeTorus(24, 12, example::Layout::Grid, false);
  example::WriteObj(source, dir / "source.obj");
  example::WriteObj(example::MakeTorus(20, 10, example::Layout::Charts, true), dir / "target.obj");
  example::WriteExr(example::PaintLayout(source, 0, 64, 64), dir / "D.exr");
  for (const char* method : {"texel", "sample"}) {
    SCOPED_TRACE(method);
    const auto r = RunTool({"--method", method, "--seed", "2", dir / "source.obj", dir / "target.obj", "--map",
                            dir / "D.exr", dir / (std::string(method) + ".exr")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace texshift
