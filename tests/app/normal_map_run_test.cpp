// Normal maps carried end to end: fields painted into one UV layout of a
// torus with the tool's own frames, carried by the tool, and compared with
// the same field painted into the other layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/app_support.hpp"
#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_frames.hpp"
#include "mesh/pixel_frame.hpp"
#include "mesh/vertex_normals.hpp"
#include "map_io.hpp"
#include "test_support.hpp"
#include "texture/normal_encoding.hpp"
#include "texture/udim.hpp"

namespace texshift {
namespace {

using testing::RunTool;
using testing::TempDir;

constexpr int kSegU = 48, kSegV = 24;

// The layouts of one torus: one chart, four charts (one turned a quarter,
// one mirrored, one turned a half), the one chart mirrored, and four UV tiles.
enum class Layout { Grid, Charts, Mirrored, Tiles };

example::ExampleMesh LayoutMesh(Layout layout) {
  if (layout == Layout::Tiles) return example::MakeTiledTorus(kSegU, kSegV, 4, false, false);
  example::ExampleMesh m =
      example::MakeTorus(kSegU, kSegV, layout == Layout::Charts ? example::Layout::Charts : example::Layout::Grid, false);
  if (layout == Layout::Mirrored) {
    for (std::size_t t = 0; t < m.TC.size(); t += 2) m.TC[t] = 1.0 - m.TC[t];
  }
  return m;
}

// A mesh file of `layout` (with vertex normals unless `bare`), and the mesh
// and frames the tool reads from it.
struct Side {
  std::string file;
  Mesh mesh;
  CornerFrames frames;
};

void MakeSide(const std::string& path, Layout layout, bool bare, Side& side) {
  example::WriteObj(LayoutMesh(layout), path, !bare);
  side.file = path;
  ::testing::internal::CaptureStdout();
  side.mesh.LoadObj(path.c_str());
  ::testing::internal::GetCapturedStdout();
  if (side.mesh.nN == 0) FillSmoothNormals(side.mesh);
  side.frames = MeshCornerFrames(side.mesh);
}

// An object-space direction for a point whose unit normal is `n`.
using Field = std::function<Vec3(const Vec3& n)>;

// A field that leans every normal the same way: never below the surface.
Vec3 Leaning(const Vec3& n) { return NormalizedOrSame(Add(n, Vec3{0.35, -0.25, 0.4})); }

// The field painted into one W × H image (of UV tile `tile`, 0 for the unit
// square): per texel whose centre lies in a face's UV triangle, the vector
// in that layout's frame there (tangent space, or object space when
// `objectSpace`), and whether it is covered.
struct Painted {
  int W = 0, H = 0;
  std::vector<Vec3> v;
  std::vector<std::uint8_t> covered;
};

Painted Paint(const Side& side, const Field& field, bool objectSpace, int W, int H, std::int32_t tile = 0) {
  Painted p;
  p.W = W;
  p.H = H;
  p.v.assign(static_cast<std::size_t>(W) * H, Vec3{0, 0, 1});
  p.covered.assign(p.v.size(), 0);
  const double du = tile ? TileColumn(tile) : 0.0, dv = tile ? TileRow(tile) : 0.0;
  const MeshView view(side.mesh);
  for (std::int32_t f = 0; f < view.nF; ++f) {
    double x[3], y[3];
    for (int c = 0; c < 3; ++c) {
      x[c] = (FaceUV(view, f, c)[0] - du) * W;
      y[c] = (1.0 - (FaceUV(view, f, c)[1] - dv)) * H;
    }
    const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (area == 0.0) continue;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({x[0], x[1], x[2]}))));
    const int x1 = std::min(W - 1, static_cast<int>(std::ceil(std::max({x[0], x[1], x[2]}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({y[0], y[1], y[2]}))));
    const int y1 = std::min(H - 1, static_cast<int>(std::ceil(std::max({y[0], y[1], y[2]}))));
    for (int ty = y0; ty <= y1; ++ty) {
      for (int tx = x0; tx <= x1; ++tx) {
        const double px = tx + 0.5, py = ty + 0.5;
        double b[3];
        for (int k = 0; k < 3; ++k) {
          const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
          b[k] = ((x[k1] - px) * (y[k2] - py) - (x[k2] - px) * (y[k1] - py)) / area;
        }
        if (b[0] < 0.0 || b[1] < 0.0 || b[2] < 0.0) continue;
        const TangentFrame frame = PixelFrame(side.frames, f, b, FrameRule::Interpolated);
        const Vec3 o = field(NormalizedOrSame(frame.normal));
        const std::size_t i = static_cast<std::size_t>(ty) * W + tx;
        p.v[i] = objectSpace ? o : ObjectToTangent(frame, o);
        p.covered[i] = 1;
      }
    }
  }
  return p;
}

// Writes `p` as a map of `encoding` (3 channels, or 2) to `path`.
void WritePainted(const Painted& p, const NormalEncoding& encoding, const std::string& path) {
  Texture t;
  t.width = t.outWidth = p.W;
  t.height = t.outHeight = p.H;
  t.channels = encoding.twoChannel ? 2 : 3;
  t.sampleType = encoding.sampleType;
  const std::size_t n = p.v.size();
  for (int c = 0; c < 3; ++c) t.AccPlane(c).assign(n, 0.0f);
  t.weight.assign(n, 1.0f);
  for (std::size_t i = 0; i < n; ++i) {
    float c[3] = {0, 0, 0};
    EncodeNormal(p.v[i], encoding, c);
    for (int k = 0; k < 3; ++k) t.AccPlane(k)[i] = c[k];
  }
  ::testing::internal::CaptureStdout();
  WriteMap(t, path.c_str());
  ::testing::internal::GetCapturedStdout();
}

// A map file read back: its channels and each texel's vector.
struct ReadBack {
  int channels = 0, W = 0, H = 0;
  std::vector<Vec3> v;
};

ReadBack ReadVectors(const std::string& path, const NormalEncoding& encoding) {
  Texture t;
  ::testing::internal::CaptureStdout();
  LoadMap(t, path.c_str());
  ::testing::internal::GetCapturedStdout();
  ReadBack r;
  r.channels = t.channels;
  r.W = t.width;
  r.H = t.height;
  for (std::size_t i = 0; i < t.inR.size(); ++i) {
    const float c[3] = {t.inR[i], t.inG[i], t.channels > 2 ? t.inB[i] : 0.0f};
    const std::array<double, 3> d = DecodeNormal(c, encoding);
    r.v.push_back(Vec3{d[0], d[1], d[2]});
  }
  return r;
}

double AngleDegrees(const Vec3& a, const Vec3& b) {
  return std::atan2(Length(Cross(a, b)), Dot(a, b)) * 180.0 / M_PI;
}

// The mean and largest angle between the map read back and the painting
// over the painting's covered texels.
struct Error {
  double mean = 0.0, most = 0.0;
};

Error Compare(const ReadBack& got, const Painted& want) {
  Error e;
  std::size_t n = 0;
  if (got.v.size() != want.v.size()) return Error{180.0, 180.0};
  for (std::size_t i = 0; i < want.v.size(); ++i) {
    if (!want.covered[i]) continue;
    const double a = AngleDegrees(got.v[i], want.v[i]);
    e.mean += a;
    e.most = std::max(e.most, a);
    ++n;
  }
  e.mean = n ? e.mean / static_cast<double>(n) : 180.0;
  return e;
}

constexpr int kSize = 128;

NormalEncoding Png16(NormalGreen green = NormalGreen::Up, bool twoChannel = false) {
  return NormalEncoding{SampleType::UInt16, green, twoChannel};
}

class NormalMapRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    for (int l = 0; l < 4; ++l) MakeSide(*dir_ / ("layout" + std::to_string(l) + ".obj"), Layout(l), false, sides_[l]);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static const Side& SideOf(Layout l) { return sides_[static_cast<int>(l)]; }
  static TempDir* dir_;
  static Side sides_[4];
};

TempDir* NormalMapRun::dir_ = nullptr;
Side NormalMapRun::sides_[4];

// Tangent-space maps between layouts that turn and mirror islands: the
// carried map matches the field painted into the target layout, by both
// methods, through repetition and a changed size; carried as colours it
// does not (the cases' check has teeth).
TEST_F(NormalMapRun, TangentSpaceFieldCarriesBetweenLayouts) {
  struct Case {
    const char* name;
    Layout from, to;
    std::vector<std::string> options;
    double mean, most;  // at most, in degrees; a negative mean: at least -mean
  };
  const Case cases[] = {
      {"to itself, per texel", Layout::Grid, Layout::Grid, {"--method", "texel"}, 0.005, 0.02},
      {"to itself, sampled", Layout::Grid, Layout::Grid, {"--seed", "1"}, 0.2, 2.0},
      {"turned and mirrored islands, per texel", Layout::Grid, Layout::Charts, {"--method", "texel"}, 0.2, 2.0},
      {"turned and mirrored islands, sampled", Layout::Grid, Layout::Charts, {"--seed", "2"}, 0.2, 3.0},
      {"whole layout mirrored, per texel", Layout::Charts, Layout::Mirrored, {"--method", "texel"}, 0.2, 2.0},
      {"whole layout mirrored, sampled", Layout::Charts, Layout::Mirrored, {"--seed", "3"}, 0.2, 3.0},
      {"repeated, per texel", Layout::Grid, Layout::Charts, {"--method", "texel", "--wrap"}, 0.2, 2.0},
      {"repeated, sampled", Layout::Grid, Layout::Charts, {"--wrap", "--seed", "4"}, 0.2, 3.0},
      {"carried as colours", Layout::Grid, Layout::Charts, {"--method", "texel", "--as-colour"}, -5.0, 180.0},
  };
  TempDir out;
  for (const Case& c : cases) {
    const std::string in = out / "in.png", result = out / "out.png";
    WritePainted(Paint(SideOf(c.from), Leaning, false, kSize, kSize), Png16(), in);
    std::vector<std::string> args = {SideOf(c.from).file, SideOf(c.to).file};
    bool asColour = false;
    for (const std::string& o : c.options) {
      if (o == "--as-colour") {
        asColour = true;
      } else {
        args.push_back(o);
      }
    }
    args.insert(args.end(), {asColour ? "--map" : "--normal-map", in, result});
    const auto r = RunTool(args);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    const Error e = Compare(ReadVectors(result, Png16()), Paint(SideOf(c.to), Leaning, false, kSize, kSize));
    if (c.mean < 0) {
      EXPECT_GT(e.mean, -c.mean) << c.name;
    } else {
      EXPECT_LT(e.mean, c.mean) << c.name;
      EXPECT_LT(e.most, c.most) << c.name;
    }
    std::printf("%s: mean %.4f°, most %.3f°\n", c.name, e.mean, e.most);
  }
}

}  // namespace
}  // namespace texshift
