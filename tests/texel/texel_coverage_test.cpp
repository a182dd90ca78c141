#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "texel/texel_coverage.hpp"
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

}  // namespace
}  // namespace texshift

namespace texshift {
namespace {

// Marking by blocks must mark exactly the texels whose centres HoldsCentre
// puts inside, for triangles of every shape that pass the block test's
// edges and corners: slivers, centres exactly on edges (integer and half
// coordinates), huge coordinates, both windings, corners beyond the
// texture, and many layers over one mask (later layers skip full blocks).
TEST(MarkCentres, MarksWhatHoldsCentreHolds) {
  constexpr std::int32_t W = 61, H = 45;  // blocks clipped at both edges
  struct Case {
    const char* name;
    std::vector<std::array<double, 6>> triangles;  // x0 y0 x1 y1 x2 y2 in texels
  };
  std::vector<Case> cases = {
      {"large, edges through centres", {{0.5, 0.5, 60.5, 0.5, 0.5, 44.5}, {60.5, 44.5, 0.5, 44.5, 60.5, 0.5}}},
      {"both windings, beyond the texture", {{-30.0, -20.0, 90.0, 10.0, 20.0, 70.0}, {-30.0, -20.0, 20.0, 70.0, 90.0, 10.0}}},
      {"sliver", {{0.0, 10.5, 61.0, 10.5000000001, 0.0, 10.5000000002}, {3.0, 0.0, 3.00000001, 45.0, 3.5, 44.0}}},
      {"huge coordinates", {{-1e9, -1e9, 1e9, -1e9, 0.0, 1e9}, {1e15, 22.5, -1e15, 22.5, 30.5, 1e15}}},
      {"integer corners", {{0.0, 0.0, 61.0, 0.0, 0.0, 45.0}, {8.0, 8.0, 40.0, 8.0, 8.0, 40.0}}},
      // Texel (15, 15), a block's last, lies just outside, the rest of its block inside.
      {"an edge just past a block's corner", {{-10.0, -10.0, 40.99, -10.0, -10.0, 40.99}}},
  };
  // A stack: one triangle many times over, corners moved a little.
  Case stack{"stack of layers", {}};
  std::mt19937 random(11);
  std::uniform_real_distribution<double> jitter(-1e-3, 1e-3);
  for (int i = 0; i < 200; ++i) {
    stack.triangles.push_back({2.0 + jitter(random), 3.0 + jitter(random), 59.5 + jitter(random),
                               5.0 + jitter(random), 20.25 + jitter(random), 43.5 + jitter(random)});
  }
  cases.push_back(stack);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> marked(static_cast<std::size_t>(W) * H, 0), full(MarkBlocks(W, H), 0);
    std::vector<std::uint8_t> expected(marked.size(), 0);
    for (const auto& v : c.triangles) {
      PixelTriangle t{{v[0], v[2], v[4]}, {v[1], v[3], v[5]}, 0.0};
      t.area2 = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
      ASSERT_TRUE(IsUsable(t));
      MarkCentres(t, W, H, marked.data(), full.data());
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) expected[static_cast<std::size_t>(y) * W + x] |= HoldsCentre(t, x, y) ? 1 : 0;
      }
    }
    EXPECT_EQ(marked, expected);
  }
}

}  // namespace
}  // namespace texshift
