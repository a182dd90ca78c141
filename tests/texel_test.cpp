#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <omp.h>

#include <ImfRgbaFile.h>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "test_support.hpp"
#include "texture/texture.hpp"
#include "transfer/closest_point.hpp"
#include "transfer/source_lookup.hpp"
#include "transfer/texel_coverage.hpp"
#include "transfer/texel_transfer.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

// A mesh of the given faces, each with its own three corners: positions
// (x, y, z per corner) and UVs (u, v per corner), one face after another.
Mesh SoupMesh(const std::vector<double>& positions, const std::vector<double>& uvs) {
  example::ExampleMesh e;
  e.V = positions;
  e.TC = uvs;
  for (int i = 0; i < static_cast<int>(positions.size() / 3); ++i) {
    e.F.push_back(i);
    e.FTC.push_back(i);
  }
  return testing::MeshFromExample(e);
}

// The owner of every texel of a W × H coverage, -1 where none.
std::vector<int> Owners(const TexelCoverage& c, int nF) {
  std::vector<int> owner(static_cast<std::size_t>(c.width) * c.height, -1);
  for (int f = 0; f < nF; ++f) {
    for (auto i = c.faceStart[f]; i < c.faceStart[f + 1]; ++i) owner[c.texels[i]] = f;
  }
  return owner;
}

// Area of the part of texel square [x, x+1] × [y, y+1] inside triangle
// (px[k], py[k]), by clipping the square against each edge's half-plane.
double OverlapArea(const double* px, const double* py, int x, int y) {
  std::vector<std::array<double, 2>> poly = {{{double(x), double(y)}}, {{x + 1.0, double(y)}},
                                             {{x + 1.0, y + 1.0}}, {{double(x), y + 1.0}}};
  const double area2 = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
  for (int k = 0; k < 3 && !poly.empty(); ++k) {
    const int k1 = (k + 1) % 3;
    auto side = [&](const std::array<double, 2>& p) {
      const double e = (px[k1] - px[k]) * (p[1] - py[k]) - (py[k1] - py[k]) * (p[0] - px[k]);
      return area2 > 0 ? e : -e;
    };
    std::vector<std::array<double, 2>> out;
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const auto& a = poly[i];
      const auto& b = poly[(i + 1) % poly.size()];
      const double sa = side(a), sb = side(b);
      if (sa >= 0) out.push_back(a);
      if ((sa >= 0) != (sb >= 0)) {
        const double t = sa / (sa - sb);
        out.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
      }
    }
    poly = out;
  }
  double area = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const auto& a = poly[i];
    const auto& b = poly[(i + 1) % poly.size()];
    area += a[0] * b[1] - a[1] * b[0];
  }
  return std::fabs(area) / 2;
}

// One triangle whose edges cross texels off their centres: every texel whose
// square it overlaps with some area is covered, and no other; a texel whose
// centre lies outside takes the point of the triangle nearest to it.
TEST(TexelCoverage, CoversEveryTexelTheTriangleOverlapsAndNoOther) {
  const double uv[] = {0.12, 0.07, 0.93, 0.31, 0.2, 0.86};
  const Mesh mesh = SoupMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {uv, uv + 6});
  for (const auto& size : {std::array<int, 2>{10, 10}, std::array<int, 2>{23, 7}}) {
    const int W = size[0], H = size[1];
    TexelCoverage c;
    BuildTexelCoverage(mesh, W, H, c);
    const std::vector<int> owner = Owners(c, 1);
    const double px[3] = {uv[0] * W, uv[2] * W, uv[4] * W};
    const double py[3] = {(1 - uv[1]) * H, (1 - uv[3]) * H, (1 - uv[5]) * H};
    const double area2 = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const double area = OverlapArea(px, py, x, y);
        SCOPED_TRACE(::testing::Message() << W << "x" << H << " texel " << x << "," << y);
        // Slivers thinner than rounding may go either way.
        if (area > 1e-9) {
          EXPECT_EQ(owner[x + y * W], 0);
        } else if (area == 0) {
          EXPECT_EQ(owner[x + y * W], -1);
        }
        if (owner[x + y * W] != 0) continue;
        double a[3], X[3];
        TexelOnFace(mesh, 0, W, H, x + y * W, a, X);
        EXPECT_NEAR(a[0] + a[1] + a[2], 1.0, 1e-12);
        for (double w : a) EXPECT_GE(w, 0.0);
        // With these corners the point is (a1, a2, 0).
        EXPECT_EQ(X[0], a[1]);
        EXPECT_EQ(X[1], a[2]);
        const double u = a[0] * px[0] + a[1] * px[1] + a[2] * px[2];
        const double v = a[0] * py[0] + a[1] * py[1] + a[2] * py[2];
        const double cx = x + 0.5, cy = y + 0.5;
        // The centre's own weights, by areas.
        double inside = true;
        for (int k = 0; k < 3; ++k) {
          const int k1 = (k + 1) % 3;
          const double e = (px[k1] - px[k]) * (cy - py[k]) - (py[k1] - py[k]) * (cx - px[k]);
          inside = inside && e / area2 >= 0;
        }
        if (inside) {
          EXPECT_NEAR(u, cx, 1e-9);
          EXPECT_NEAR(v, cy, 1e-9);
          continue;
        }
        // No point of the triangle is nearer to the centre than the one taken.
        const double taken = std::hypot(u - cx, v - cy);
        for (int i = 0; i <= 200; ++i) {
          for (int j = 0; i + j <= 200; ++j) {
            const double b1 = i / 200.0, b2 = j / 200.0, b0 = 1 - b1 - b2;
            const double qu = b0 * px[0] + b1 * px[1] + b2 * px[2];
            const double qv = b0 * py[0] + b1 * py[1] + b2 * py[2];
            ASSERT_LE(taken, std::hypot(qu - cx, qv - cy) + 1e-9);
          }
        }
      }
    }
  }
}

// Where UV triangles overlap, a face holding the texel centre beats faces
// that only overlap the square, and among those alike the lowest index wins.
TEST(TexelCoverage, OverlapsGoToTheCentreThenTheLowestFace) {
  const std::vector<double> corners = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  struct Case {
    const char* name;
    std::vector<double> uvs;  // two faces
    int texel;                // a texel of a 4 × 4 texture
    int owner;
  };
  const Case cases[] = {
      // The same UV triangle twice, holding the centre of texel (1, 2).
      {"both hold the centre", {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, 1 + 2 * 4, 0},
      // The same small triangle twice, reaching into texel (1, 3) without
      // its centre (1.5, 3.5).
      {"both overlap only", {0, 0, 0.3, 0, 0, 0.45, 0, 0, 0.3, 0, 0, 0.45}, 1 + 3 * 4, 0},
      // The small one first, the large one (holding the centre) second.
      {"centre beats overlap", {0, 0, 0.3, 0, 0, 0.45, 0, 0, 1, 0, 0, 1}, 1 + 3 * 4, 1},
      // Both hold centre (0.5, 3.5).
      {"both hold it, different shapes", {0, 0, 0.3, 0, 0, 0.45, 0, 0, 1, 0, 0, 1}, 0 + 3 * 4, 0},
  };
  for (const Case& c : cases) {
    std::vector<double> positions = corners;
    positions.insert(positions.end(), corners.begin(), corners.end());
    const Mesh mesh = SoupMesh(positions, c.uvs);
    TexelCoverage coverage;
    BuildTexelCoverage(mesh, 4, 4, coverage);
    EXPECT_EQ(Owners(coverage, 2)[c.texel], c.owner) << c.name;
  }
}

// Both bit patterns equal.
bool SameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// The per-face route to each texel's closest point must give what one plain
// exact query per texel gives: the same face and point, or, where the texel
// lies equally close (within rounding) to two faces, another face at that
// same distance.
TEST(Exactness, TexelClosestPointsEqualThePlainQuery) {
  struct Case {
    const char* name;
    example::ExampleMesh source, target;
    int size;
  };
  std::vector<Case> cases;
  for (const auto pair : {example::Pair::SameGeometry, example::Pair::Retriangulated}) {
    testing::TempDir dir;
    example::WriteCase(dir.path, pair, 50000, 4, false);
    Mesh s, t;
    ::testing::internal::CaptureStdout();
    s.LoadObj((dir / "source.obj").c_str());
    t.LoadObj((dir / "target.obj").c_str());
    ::testing::internal::GetCapturedStdout();
    example::ExampleMesh es{s.flatV, s.flatF, s.flatTC, s.flatFTC}, et{t.flatV, t.flatF, t.flatTC, t.flatFTC};
    cases.push_back({pair == example::Pair::SameGeometry ? "same geometry" : "retriangulated", es, et, 1024});
  }
  // Coordinates at the edges of the arithmetic, and faces of zero area.
  const example::ExampleMesh sourceBase = example::MakeTorus(24, 12, example::Layout::Grid, false);
  const example::ExampleMesh targetBase = example::MakeTorus(20, 10, example::Layout::Charts, true);
  for (const double scale : {1e25, 1e-25, 1.0}) {
    Case c{scale == 1e25 ? "huge" : scale == 1e-25 ? "tiny" : "zero-area faces", sourceBase, targetBase, 128};
    for (example::ExampleMesh* m : {&c.source, &c.target}) {
      for (double& x : m->V) x *= scale;
      if (scale == 1.0) {
        for (std::size_t f = 0; 3 * f + 2 < m->F.size(); f += 7) m->F[3 * f + 1] = m->F[3 * f];
      }
    }
    cases.push_back(c);
  }

  // A stack of near-coincident layers, each with UVs of its own.
  {
    Case c{"stack of 600 layers", example::MakeStack(600, 1e-4), targetBase, 128};
    for (std::size_t i = 0; i < c.source.TC.size(); i += 2) c.source.TC[i] += 1e-3 * static_cast<double>(i / 6 % 13);
    cases.push_back(c);
  }

  for (const Case& c : cases) {
    const Mesh source = testing::MeshFromExample(c.source), target = testing::MeshFromExample(c.target);
    double size = 0.0;
    for (double x : source.flatV) size = std::max(size, std::fabs(x));
    TexelSearch search;
    StartTexelSearch(source, search);
    TexelCoverage coverage;
    BuildTexelCoverage(target, c.size, c.size, coverage);
    TexelMatches matches;
    std::vector<ClosestPoint> fast;
    MatchTexels(source, target, search, coverage, matches, &fast);
    std::size_t ties = 0, differing = 0;
    for (std::int32_t j = 0; j < target.nF; ++j) {
      for (auto i = coverage.faceStart[j]; i < coverage.faceStart[j + 1]; ++i) {
        double a[3], X[3];
        TexelOnFace(target, j, c.size, c.size, coverage.texels[i], a, X);
        const ClosestPoint plain = QueryClosestPoint(search.tree, X, INFINITY);
        const ClosestPoint& f = fast[i];
        if (f.face == plain.face) {
          // The same face: the same point, up to the rounding of two ways
          // of working it out.
          const double gap = std::hypot(f.point[0] - plain.point[0], f.point[1] - plain.point[1],
                                        f.point[2] - plain.point[2]);
          if (!(gap <= 1e-12 * size) && !SameBits(f.point[0], plain.point[0])) ++differing;
          continue;
        }
        // Another face: right only if it is as close.
        const int* fc = &source.flatF[3 * static_cast<std::size_t>(f.face)];
        double p[3];
        const double d = ClosestPointOnTriangle(X, &source.flatV[3 * fc[0]], &source.flatV[3 * fc[1]],
                                                &source.flatV[3 * fc[2]], p);
        if (std::fabs(std::sqrt(d) - std::sqrt(plain.sqrD)) <= 1e-12 * size) {
          ++ties;
        } else {
          ++differing;
        }
      }
    }
    EXPECT_EQ(differing, 0u) << c.name;
    std::printf("%s: %zu texels, %zu at ties between faces\n", c.name, coverage.texels.size(), ties);
  }
}

// A case of the example generator, loaded.
struct LoadedCase {
  Mesh source, target;
  Texture textures[3];
};

void LoadCase(const std::string& dir, LoadedCase& c) {
  ::testing::internal::CaptureStdout();
  c.source.LoadObj((dir + "/source.obj").c_str());
  c.target.LoadObj((dir + "/target.obj").c_str());
  c.textures[0].LoadEXR((dir + "/D.exr").c_str());
  c.textures[1].LoadEXR((dir + "/S.exr").c_str());
  c.textures[2].LoadEXR((dir + "/R.exr").c_str());
  ::testing::internal::GetCapturedStdout();
}

// No random numbers and no shared sums: one thread or two, the planes come
// out bit for bit the same, textures of different output sizes included.
TEST(TexelTransfer, OneOrTwoThreadsGiveTheSameTexels) {
  testing::TempDir dir;
  example::WriteCase(dir.path, example::Pair::Retriangulated, 20000, 256, false);
  std::vector<float> first[3][2];
  for (int threads : {1, 2}) {
    omp_set_num_threads(threads);
    LoadedCase c;
    LoadCase(dir.path, c);
    // R is written at another size than its input.
    c.textures[2].outWidth = 200;
    c.textures[2].outHeight = 120;
    Texture* const all[] = {&c.textures[0], &c.textures[1], &c.textures[2]};
    TransferByTexels(c.source, c.target, all, 3);
    for (int k = 0; k < 3; ++k) {
      const Texture& t = c.textures[k];
      ASSERT_EQ(t.accR.size(), static_cast<std::size_t>(t.outWidth) * t.outHeight);
      ASSERT_EQ(t.weight.size(), t.accR.size());
      if (threads == 1) {
        first[k][0].assign(t.accG.begin(), t.accG.end());
        first[k][1].assign(t.weight.begin(), t.weight.end());
        continue;
      }
      EXPECT_EQ(0, std::memcmp(first[k][0].data(), t.accG.data(), t.accG.size() * sizeof(float))) << k;
      EXPECT_EQ(0, std::memcmp(first[k][1].data(), t.weight.data(), t.weight.size() * sizeof(float))) << k;
    }
  }
  omp_set_num_threads(omp_get_num_procs());
}

// A target texel that spans many source texels averages over them: a fine
// checkerboard read into a tiny texture comes out as its mean, not as
// whichever squares the texel centres happen to hit.
TEST(TexelTransfer, CoarseTargetAveragesOverItsFootprint) {
  // One surface, the same UV layout on both sides.
  const example::ExampleMesh e = example::MakeTorus(32, 16, example::Layout::Grid, false);
  const Mesh source = testing::MeshFromExample(e), target = testing::MeshFromExample(e);
  Texture t;
  testing::FillPlanes(t, 512, 512);
  // Black and white at random (a fixed sequence): a lookup of four texels
  // strays from the mean 0.5 by 0.25 on average, one of 256 by 1/32.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < t.inR.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    t.inR[i] = t.inG[i] = t.inB[i] = static_cast<float>(state >> 31);
  }
  // 32 and 16 source texels a side for each target texel.
  for (const int size : {16, 32}) {
    t.outWidth = t.outHeight = size;
    Texture* const all[] = {&t};
    TransferByTexels(source, target, all, 1);
    double worst = 0.0;
    int covered = 0;
    for (std::size_t i = 0; i < t.weight.size(); ++i) {
      if (t.weight[i] == 0.0f) continue;
      ++covered;
      worst = std::max(worst, std::fabs(t.accR[i] - 0.5));
    }
    EXPECT_EQ(covered, size * size) << size;
    EXPECT_LE(worst, 0.2) << size;
  }
}

}  // namespace
}  // namespace texshift

namespace texshift {
namespace {

// The tool with --method texel: the step log of the classic form, the same
// bytes whatever the thread count, and --padding and --size applied as for
// the sampling method; a method it does not know is refused before any work.
TEST(TexelTool, RunsWithTheExtendedOptions) {
  testing::TempDir dir;
  example::WriteCase(dir.path, example::Pair::Retriangulated, 5000, 64, false);
  auto args = [&](const std::string& prefix, std::vector<std::string> options) {
    for (const char* f : {"source.obj", "target.obj", "D.exr", "S.exr", "R.exr"}) options.push_back(dir / f);
    for (const char* f : {"Do.exr", "So.exr", "Ro.exr"}) options.push_back(dir / (prefix + f));
    return options;
  };
  const auto sampled = testing::RunTool(args("sample_", {"--no-progress"}));
  ASSERT_EQ(sampled.status, 0) << sampled.err;
  std::string logs[2];
  for (int threads : {1, 2}) {
    const std::string prefix = "texel" + std::to_string(threads) + "_";
    const auto r = testing::RunTool(
        args(prefix, {"--method", "texel", "--no-progress", "--threads", std::to_string(threads)}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The log names the output files, which differ only in their prefix.
    std::string log = r.out;
    for (std::size_t p; (p = log.find(prefix)) != std::string::npos;) log.replace(p, prefix.size(), "sample_");
    EXPECT_EQ(log, sampled.out);
  }
  for (const char* f : {"Do.exr", "So.exr", "Ro.exr"}) {
    EXPECT_EQ(testing::ReadText(dir / (std::string("texel1_") + f)), testing::ReadText(dir / (std::string("texel2_") + f)))
        << f;
  }

  // Padding and size: every texel of a 40 × 24 output filled.
  const auto padded = testing::RunTool(
      args("padded_", {"--method", "texel", "--no-progress", "--padding", "fill", "--size", "40x24"}));
  ASSERT_EQ(padded.status, 0) << padded.err;
  Imf::RgbaInputFile file((dir / "padded_Do.exr").c_str());
  const Imath::Box2i dw = file.dataWindow();
  ASSERT_EQ(dw.max.x - dw.min.x + 1, 40);
  ASSERT_EQ(dw.max.y - dw.min.y + 1, 24);
  std::vector<Imf::Rgba> px(40 * 24);
  file.setFrameBuffer(px.data(), 1, 40);
  file.readPixels(dw.min.y, dw.max.y);
  for (const Imf::Rgba& p : px) ASSERT_GT(float(p.r) + float(p.g) + float(p.b), 0.0f);

  const auto bad = testing::RunTool(args("bad_", {"--method", "pixel"}));
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "texshift: error: --method: expected 'sample' or 'texel', got 'pixel'\n");
  EXPECT_FALSE(testing::FileExists(dir / "bad_Do.exr"));
}

}  // namespace
}  // namespace texshift
