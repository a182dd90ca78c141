// The tangent frames checked against a 3D suite's baker: the same detail
// normals baked into two layouts of one mesh (tests/data/normal_bake, see
// make_bakes.py there) must agree once each is read in its own layout's
// frames. No carrying is involved: both layouts share their triangles, so a
// texel of one layout has the same face and barycentric coordinates in the
// other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "map_io.hpp"
#include "test_support.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_frames.hpp"
#include "mesh/pixel_frame.hpp"
#include "texture/normal_encoding.hpp"
#include "texture/texture.hpp"

namespace texshift {
namespace {

const std::string kBakes = std::string(TEXSHIFT_TEST_DATA) + "/normal_bake/";

struct Bake {
  Mesh mesh;
  CornerFrames frames;
  Texture map;
};

void LoadBake(const std::string& name, Bake& bake) {
  ::testing::internal::CaptureStdout();
  bake.mesh.LoadObj((kBakes + name + ".obj").c_str());
  LoadMap(bake.map, (kBakes + name + ".png").c_str());
  ::testing::internal::GetCapturedStdout();
  ValidateMesh(bake.mesh, true);
  bake.frames = MeshCornerFrames(bake.mesh);
}

Vec3 TexelNormal(Texture& map, std::int32_t x, std::int32_t y) {
  const std::size_t i = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * static_cast<std::size_t>(map.width);
  const float c[3] = {map.InPlane(0)[i], map.InPlane(1)[i], map.InPlane(2)[i]};
  return DecodeNormal(c, NormalEncoding{});
}

// The map's unit vector at (u, v): the four nearest texels decoded, weighed
// bilinearly, summed and scaled to unit length.
Vec3 Bilinear(Texture& map, double u, double v) {
  const double fx = u * map.width - 0.5, fy = (1.0 - v) * map.height - 0.5;
  const double x0 = std::floor(fx), y0 = std::floor(fy);
  Vec3 sum{0.0, 0.0, 0.0};
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      const double w = (dx ? fx - x0 : 1.0 - (fx - x0)) * (dy ? fy - y0 : 1.0 - (fy - y0));
      const std::int32_t x = std::clamp(static_cast<std::int32_t>(x0) + dx, 0, map.width - 1);
      const std::int32_t y = std::clamp(static_cast<std::int32_t>(y0) + dy, 0, map.height - 1);
      sum = Add(sum, Scale(TexelNormal(map, x, y), w));
    }
  }
  return NormalizedOrSame(sum);
}

struct Errors {
  double mean = 0, p95 = 0;
  std::size_t texels = 0;
};

Errors Summarise(std::vector<double> angles) {
  Errors e;
  e.texels = angles.size();
  if (angles.empty()) return e;
  for (double a : angles) e.mean += a / static_cast<double>(angles.size());
  const auto at = angles.begin() + static_cast<std::ptrdiff_t>(angles.size() * 95 / 100);
  std::nth_element(angles.begin(), at, angles.end());
  e.p95 = *at;
  return e;
}

// Where a layout's texels lie on its mesh: for each texel (x + y × width)
// the face whose UV triangle holds its centre (-1 for none) and the
// barycentric coordinates there.
struct TexelFaces {
  std::int32_t width = 0, height = 0;
  std::vector<std::int32_t> face;
  std::vector<std::array<double, 3>> bary;

  // Whether texel (x, y) and its four neighbours all lie in faces, so that
  // edge texels, made of partial samples in a bake and in a carried map
  // alike, are left out.
  bool Inner(std::int32_t x, std::int32_t y) const {
    if (x < 1 || y < 1 || x + 1 >= width || y + 1 >= height) return false;
    const std::size_t i = Index(x, y), w = static_cast<std::size_t>(width);
    return face[i] >= 0 && face[i - 1] >= 0 && face[i + 1] >= 0 && face[i - w] >= 0 && face[i + w] >= 0;
  }
  std::size_t Index(std::int32_t x, std::int32_t y) const {
    return static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  }
};

TexelFaces LocateTexels(const Mesh& m, std::int32_t w, std::int32_t h) {
  TexelFaces t;
  t.width = w;
  t.height = h;
  t.face.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), -1);
  t.bary.resize(t.face.size());
  for (std::int32_t f = 0; f < m.nF; ++f) {
    double px[3], py[3];
    for (int c = 0; c < 3; ++c) {
      const double* uv = &m.flatTC[2 * static_cast<std::size_t>(m.flatFTC[3 * static_cast<std::size_t>(f) + c])];
      px[c] = uv[0] * w - 0.5;
      py[c] = (1.0 - uv[1]) * h - 0.5;
    }
    const double d = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
    if (d == 0.0) continue;
    const std::int32_t xa = std::max(0, static_cast<std::int32_t>(std::floor(*std::min_element(px, px + 3))));
    const std::int32_t xb = std::min(w - 1, static_cast<std::int32_t>(std::ceil(*std::max_element(px, px + 3))));
    const std::int32_t ya = std::max(0, static_cast<std::int32_t>(std::floor(*std::min_element(py, py + 3))));
    const std::int32_t yb = std::min(h - 1, static_cast<std::int32_t>(std::ceil(*std::max_element(py, py + 3))));
    for (std::int32_t y = ya; y <= yb; ++y) {
      for (std::int32_t x = xa; x <= xb; ++x) {
        const double b1 = ((x - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (y - py[0])) / d;
        const double b2 = ((px[1] - px[0]) * (y - py[0]) - (x - px[0]) * (py[1] - py[0])) / d;
        if (b1 < 0 || b2 < 0 || b1 + b2 > 1) continue;
        t.face[t.Index(x, y)] = f;
        t.bary[t.Index(x, y)] = {1.0 - b1 - b2, b1, b2};
      }
    }
  }
  return t;
}

// For every inner texel of `to`: the angle between its baked vector and
// `from`'s vector at the same surface point (both layouts share their
// triangles), moved from `from`'s frame there into `to`'s.
Errors CompareThroughFrames(Bake& from, Bake& to, FrameRule rule) {
  const TexelFaces texels = LocateTexels(to.mesh, to.map.width, to.map.height);
  std::vector<double> angles;
  for (std::int32_t y = 0; y < texels.height; ++y) {
    for (std::int32_t x = 0; x < texels.width; ++x) {
      if (!texels.Inner(x, y)) continue;
      const std::size_t i = texels.Index(x, y);
      const std::int32_t f = texels.face[i];
      double u = 0.0, v = 0.0;
      for (int c = 0; c < 3; ++c) {
        const std::size_t t = static_cast<std::size_t>(from.mesh.flatFTC[3 * static_cast<std::size_t>(f) + c]);
        u += texels.bary[i][c] * from.mesh.flatTC[2 * t];
        v += texels.bary[i][c] * from.mesh.flatTC[2 * t + 1];
      }
      const Vec3 moved = Reexpress(PixelFrame(from.frames, f, texels.bary[i].data(), rule),
                                   PixelFrame(to.frames, f, texels.bary[i].data(), rule), Bilinear(from.map, u, v));
      const double cosine = std::clamp(Dot(moved, TexelNormal(to.map, x, y)), -1.0, 1.0);
      angles.push_back(std::acos(cosine) * 180.0 / M_PI);
    }
  }
  return Summarise(std::move(angles));
}

// The layouts' islands are moved, turned by quarter turns and one mirrored:
// read in the frames renderers use (MikkTSpace tangents, the unnormalised
// per-pixel frame), both bakes hold the same directions. The error left is
// the bilinear lookup's in a map of 256 × 256 texels; a frame off by a
// quarter turn or a wrong sign on the mirrored island would give tens of
// degrees.
TEST(NormalBake, TurnedLayoutsAgreeThroughTheirFrames) {
  Bake a, b;
  LoadBake("sphere_a", a);
  LoadBake("sphere_b", b);
  ASSERT_EQ(a.mesh.nF, b.mesh.nF);
  ASSERT_EQ(a.mesh.flatF, b.mesh.flatF);
  const std::pair<Bake*, Bake*> pairs[] = {{&a, &b}, {&b, &a}};
  for (const auto& [from, to] : pairs) {
    const Errors e = CompareThroughFrames(*from, *to, FrameRule::Interpolated);
    std::printf("%s -> %s: %zu texels, mean %.3f°, 95th percentile %.3f°\n", from == &a ? "a" : "b",
                to == &a ? "a" : "b", e.texels, e.mean, e.p95);
    EXPECT_GT(e.texels, 30000u);
    EXPECT_LT(e.mean, 0.5);
    EXPECT_LT(e.p95, 2.0);
  }
}

// The tool's own carry checked against the suite's bakes, both methods: the
// input carried with --normal-map onto the other layout (islands turned and
// mirrored) and onto a decimated re-triangulation with its own layout must
// match that layout's own bake of the same detail. Carried as colours, the
// same map is off by about 20 degrees on average. The bounds are loose: the
// per-texel method gives 0.004° and 0.2° means, the sampling method 0.3° and
// 0.6° (its splat's blur, which a map carried onto its own layout shows too).
TEST(NormalBake, CarriedMapsMatchTheTargetsOwnBakes) {
  testing::TempDir dir;
  for (const char* target : {"sphere_b", "sphere_dec"}) {
    Bake bake;
    LoadBake(target, bake);
    const TexelFaces texels = LocateTexels(bake.mesh, bake.map.width, bake.map.height);
    for (const char* method : {"texel", "sample"}) {
      SCOPED_TRACE(std::string(target) + ", " + method);
      const std::string out = dir / (std::string(target) + "_" + method + ".png");
      const testing::RunResult r =
          testing::RunTool({"--method", method, "--seed", "1", "--no-progress", kBakes + "sphere_a.obj",
                            kBakes + target + ".obj", "--normal-map", kBakes + "sphere_a.png", out});
      ASSERT_EQ(r.status, 0) << r.err;
      Texture carried;
      ::testing::internal::CaptureStdout();
      LoadMap(carried, out.c_str());
      ::testing::internal::GetCapturedStdout();
      ASSERT_EQ(carried.width, bake.map.width);
      std::vector<double> angles;
      for (std::int32_t y = 0; y < texels.height; ++y) {
        for (std::int32_t x = 0; x < texels.width; ++x) {
          if (!texels.Inner(x, y)) continue;
          const double cosine = std::clamp(Dot(TexelNormal(carried, x, y), TexelNormal(bake.map, x, y)), -1.0, 1.0);
          angles.push_back(std::acos(cosine) * 180.0 / M_PI);
        }
      }
      const Errors e = Summarise(std::move(angles));
      std::printf("%s, %s: %zu texels, mean %.3f°, 95th percentile %.3f°\n", target, method, e.texels, e.mean, e.p95);
      EXPECT_LT(e.mean, 1.0);
      EXPECT_LT(e.p95, 3.0);
    }
  }
}

}  // namespace
}  // namespace texshift
