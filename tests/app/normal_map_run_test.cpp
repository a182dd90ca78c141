// Normal maps carried end to end: fields painted into one UV layout of a
// torus with the tool's own frames, carried by the tool, and compared with
// the same field painted into the other layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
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
  std::vector<int> tiles;  // the UV tiles its faces use (Layout::Tiles), else empty
};

void MakeSide(const std::string& path, Layout layout, bool bare, Side& side) {
  const example::ExampleMesh m = LayoutMesh(layout);
  if (layout == Layout::Tiles) side.tiles = example::TilesOf(m);
  example::WriteObj(m, path, !bare);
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

// The mean and largest angle between maps read back and paintings over
// the paintings' covered texels, and the channels of the files read.
struct Error {
  double sum = 0.0, most = 0.0;
  std::size_t n = 0;
  int channels = 0;
  double Mean() const { return n ? sum / static_cast<double>(n) : 180.0; }
};

void AddCompared(const ReadBack& got, const Painted& want, Error& e) {
  e.channels = got.channels;
  if (got.v.size() != want.v.size()) {
    e.most = 180.0;
    return;
  }
  for (std::size_t i = 0; i < want.v.size(); ++i) {
    if (!want.covered[i]) continue;
    const double a = AngleDegrees(got.v[i], want.v[i]);
    e.sum += a;
    e.most = std::max(e.most, a);
    ++e.n;
  }
}

constexpr int kSize = 128;

// The paintings of `field` in `side`'s layout: one per tile of a tiled
// layout (`path` then holds <UDIM>), paired with its file; else one.
std::vector<std::pair<Painted, std::string>> PaintAll(const Side& side, const Field& field, bool objectSpace,
                                                      const std::string& path, int size = kSize) {
  std::vector<std::pair<Painted, std::string>> all;
  if (side.tiles.empty()) {
    all.emplace_back(Paint(side, field, objectSpace, size, size), path);
  } else {
    for (const int tile : side.tiles) {
      all.emplace_back(Paint(side, field, objectSpace, size, size, tile), TilePath(path, tile));
    }
  }
  return all;
}

// Writes `field` in `side`'s layout to `path` (a file or a tile set).
void WriteField(const Side& side, const Field& field, bool objectSpace, const NormalEncoding& encoding,
                const std::string& path, int size = kSize) {
  for (const auto& [painted, file] : PaintAll(side, field, objectSpace, path, size)) {
    WritePainted(painted, encoding, file);
  }
}

// How far the map(s) at `path` lie from `field` in `side`'s layout.
Error CompareField(const Side& side, const Field& field, bool objectSpace, const NormalEncoding& encoding,
                   const std::string& path, int size = kSize) {
  Error e;
  for (const auto& [painted, file] : PaintAll(side, field, objectSpace, path, size)) {
    AddCompared(ReadVectors(file, encoding), painted, e);
  }
  return e;
}

NormalEncoding Png16(NormalGreen green = NormalGreen::Up, bool twoChannel = false) {
  return NormalEncoding{SampleType::UInt16, green, twoChannel};
}

class NormalMapRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // Tile sets' files live beside each run's outputs.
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
      {"to itself, sampled", Layout::Grid, Layout::Grid, {"--method", "sample", "--seed", "1"}, 0.2, 2.0},
      {"turned and mirrored islands, per texel", Layout::Grid, Layout::Charts, {"--method", "texel"}, 0.2, 2.0},
      {"turned and mirrored islands, sampled", Layout::Grid, Layout::Charts, {"--method", "sample", "--seed", "2"}, 0.2, 3.0},
      {"whole layout mirrored, per texel", Layout::Charts, Layout::Mirrored, {"--method", "texel"}, 0.2, 2.0},
      {"whole layout mirrored, sampled", Layout::Charts, Layout::Mirrored, {"--method", "sample", "--seed", "3"}, 0.2, 3.0},
      {"repeated, per texel", Layout::Grid, Layout::Charts, {"--method", "texel", "--wrap"}, 0.2, 2.0},
      {"repeated, sampled", Layout::Grid, Layout::Charts, {"--wrap", "--method", "sample", "--seed", "4"}, 0.2, 3.0},
      {"from a tile set, per texel", Layout::Tiles, Layout::Charts, {"--method", "texel"}, 0.2, 2.0},
      {"from a tile set, sampled", Layout::Tiles, Layout::Charts, {"--method", "sample", "--seed", "5"}, 0.2, 3.0},
      {"to a tile set, per texel", Layout::Charts, Layout::Tiles, {"--method", "texel"}, 0.2, 2.0},
      {"to a tile set, sampled", Layout::Charts, Layout::Tiles, {"--method", "sample", "--seed", "6"}, 0.2, 3.0},
      {"carried as colours", Layout::Grid, Layout::Charts, {"--method", "texel", "--as-colour"}, -5.0, 180.0},
  };
  TempDir out;
  for (const Case& c : cases) {
    const std::string in = out / (SideOf(c.from).tiles.empty() ? "in.png" : "in.<UDIM>.png");
    const std::string result = out / (SideOf(c.to).tiles.empty() ? "out.png" : "out.<UDIM>.png");
    WriteField(SideOf(c.from), Leaning, false, Png16(), in);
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
    const Error e = CompareField(SideOf(c.to), Leaning, false, Png16(), result);
    if (c.mean < 0) {
      EXPECT_GT(e.Mean(), -c.mean) << c.name;
    } else {
      EXPECT_LT(e.Mean(), c.mean) << c.name;
      EXPECT_LT(e.most, c.most) << c.name;
    }
  }
}

// There and back: A → B → A returns the original within half a degree.
TEST_F(NormalMapRun, ThereAndBackReturnsTheOriginal) {
  for (const char* method : {"texel", "sample"}) {
    TempDir out;
    WriteField(SideOf(Layout::Grid), Leaning, false, Png16(), out / "a.png");
    const Side& a = SideOf(Layout::Grid);
    const Side& b = SideOf(Layout::Charts);
    const auto there = RunTool({a.file, b.file, "--method", method, "--seed", "7", "--normal-map", out / "a.png", out / "b.png"});
    ASSERT_EQ(there.status, 0) << there.err;
    const auto back = RunTool({b.file, a.file, "--method", method, "--seed", "8", "--normal-map", out / "b.png", out / "a2.png"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_LT(CompareField(a, Leaning, false, Png16(), out / "a2.png").Mean(), 0.5) << method;
  }
}

// The green channel's conventions, two-channel maps and output sizes: the
// map read with the input's convention, written with the output's, with
// the input's number of channels.
TEST_F(NormalMapRun, ConventionsChannelsAndSizes) {
  const NormalGreen up = NormalGreen::Up, down = NormalGreen::Down;
  struct Case {
    const char* name;
    std::vector<std::string> options;
    NormalEncoding in, out;
    int size;
  };
  const Case cases[] = {
      {"directx in and out", {"--normal-y", "down"}, Png16(down), Png16(down), kSize},
      {"directx to opengl", {"--normal-y", "down", "--normal-y-out", "up"}, Png16(down), Png16(up), kSize},
      {"opengl to directx", {"--normal-y-out", "down"}, Png16(up), Png16(down), kSize},
      {"two channels", {}, Png16(up, true), Png16(up, true), kSize},
      {"two channels, directx in and out", {"--normal-y", "down"}, Png16(down, true), Png16(down, true), kSize},
      {"8-bit", {}, NormalEncoding{SampleType::UInt8, up, false}, NormalEncoding{SampleType::UInt8, up, false}, kSize},
      {"larger output", {"--size", "192x192"}, Png16(), Png16(), 192},
  };
  for (const char* method : {"texel", "sample"}) {
    for (const Case& c : cases) {
      TempDir out;
      WriteField(SideOf(Layout::Grid), Leaning, false, c.in, out / "in.png");
      std::vector<std::string> args = {SideOf(Layout::Grid).file, SideOf(Layout::Charts).file, "--method", method,
                                       "--seed", "9"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {"--normal-map", out / "in.png", out / "out.png"});
      const auto r = RunTool(args);
      ASSERT_EQ(r.status, 0) << c.name << r.err;
      const Error e = CompareField(SideOf(Layout::Charts), Leaning, false, c.out, out / "out.png", c.size);
      const double limit = c.in.sampleType == SampleType::UInt8 ? 1.0 : 0.25;
      EXPECT_LT(e.Mean(), limit) << method << ", " << c.name;
      EXPECT_EQ(e.channels, c.out.twoChannel ? 2 : 3) << method << ", " << c.name;
    }
  }
}

// Meshes without normals get smooth ones, with one warning line each, and
// the frames renderers build from those.
TEST_F(NormalMapRun, MeshesWithoutNormalsGetSmoothOnes) {
  TempDir out;
  Side a, b;
  MakeSide(out / "a.obj", Layout::Grid, true, a);
  MakeSide(out / "b.obj", Layout::Charts, true, b);
  WriteField(a, Leaning, false, Png16(), out / "in.png");
  const auto r = RunTool({a.file, b.file, "--method", "texel", "--normal-map", out / "in.png", out / "out.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "texshift: warning: " + a.file + ": no vertex normals; smooth normals computed for the normal maps\n"
                   "texshift: warning: " + b.file + ": no vertex normals; smooth normals computed for the normal maps\n");
  EXPECT_LT(CompareField(b, Leaning, false, Png16(), out / "out.png").Mean(), 0.2);
  // Colour maps need no frames: no warning.
  const auto colour = RunTool({a.file, b.file, "--map", out / "in.png", out / "colour.png"});
  ASSERT_EQ(colour.status, 0) << colour.err;
  EXPECT_EQ(colour.err, "");
}

// Object-space maps are carried as vectors, with no change of frame; empty
// texels hold the flat normal, and padding grows the vectors outward.
TEST_F(NormalMapRun, ObjectSpaceMapsAndEmptyTexels) {
  const Field normal = [](const Vec3& n) { return n; };
  const Side& a = SideOf(Layout::Grid);
  const Side& b = SideOf(Layout::Charts);
  float flat[3];
  EncodeNormal({0, 0, 1}, Png16(), flat);
  // Large enough for gutters several texels wide.
  constexpr int kLarge = 384;
  for (const char* method : {"texel", "sample"}) {
    TempDir out;
    WriteField(a, normal, true, Png16(), out / "in.png", kLarge);
    for (const char* padding : {"0", "3"}) {
      const std::string result = out / (std::string("out") + padding + ".png");
      const auto r = RunTool({a.file, b.file, "--method", method, "--seed", "10", "--padding", padding,
                              "--object-normal-map", out / "in.png", result});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_LT(CompareField(b, normal, true, Png16(), result, kLarge).Mean(), 0.3) << method;
      // Texels three away from the target's charts (beyond what the
      // sampling method's 3 × 3 spread reaches): flat unpadded; padded,
      // unit vectors grown from the charts.
      const Painted want = Paint(b, normal, true, kLarge, kLarge);
      Texture t;
      ::testing::internal::CaptureStdout();
      LoadMap(t, result.c_str());
      ::testing::internal::GetCapturedStdout();
      int checked = 0, flats = 0;
      for (int y = 3; y < kLarge - 3; ++y) {
        for (int x = 3; x < kLarge - 3; ++x) {
          int ring = 0;  // of the nearest covered texel; 0: none within 3
          for (int r2 = 3; r2 >= 0; --r2) {
            for (int dy = -r2; dy <= r2; ++dy) {
              for (int dx = -r2; dx <= r2; ++dx) {
                if (want.covered[static_cast<std::size_t>((y + dy) * kLarge + x + dx)]) ring = r2;
              }
            }
          }
          const std::size_t i = static_cast<std::size_t>(y) * kLarge + x;
          if (ring < 3 || !(want.covered[static_cast<std::size_t>((y - ring) * kLarge + x)] ||
                            want.covered[static_cast<std::size_t>((y + ring) * kLarge + x)] ||
                            want.covered[static_cast<std::size_t>(y * kLarge + x - ring)] ||
                            want.covered[static_cast<std::size_t>(y * kLarge + x + ring)])) {
            continue;
          }
          const float c[3] = {t.inR[i], t.inG[i], t.inB[i]};
          const bool isFlat = c[0] == flat[0] && c[1] == flat[1] && c[2] == flat[2];
          if (std::string(padding) == "0") {
            EXPECT_TRUE(isFlat) << method << " texel " << i;
          } else {
            const double length = std::sqrt(std::pow(2.0 * c[0] - 1.0, 2) + std::pow(2.0 * c[1] - 1.0, 2) +
                                            std::pow(2.0 * c[2] - 1.0, 2));
            flats += isFlat ? 1 : 0;
            if (!isFlat) {
              EXPECT_NEAR(length, 1.0, 1e-3) << method << " texel " << i;
            }
          }
          ++checked;
        }
      }
      EXPECT_GT(checked, 100);
      // The sampling method reads the source's gutter (flat here) at chart
      // edges, and its padding grows from those texels too.
      if (std::string(method) == "texel" && std::string(padding) != "0") {
        EXPECT_EQ(flats, 0);
      }
    }
  }
}

// Maps carried group by group, for want of memory, come out as when carried
// together: the frames are made once and serve every group.
TEST_F(NormalMapRun, GroupsGiveTheResultsOfOneRun) {
  const Side& a = SideOf(Layout::Grid);
  const Side& b = SideOf(Layout::Charts);
  for (const char* method : {"texel", "sample"}) {
    TempDir out;
    WriteField(a, Leaning, false, Png16(), out / "n.png");
    WriteField(a, [](const Vec3& n) { return n; }, true, Png16(), out / "o.png");
    const auto args = [&](const std::string& tag) {
      return std::vector<std::string>{a.file, b.file, "--method", method, "--seed", "12",
                                      "--normal-map", out / "n.png", out / (tag + "1.png"),
                                      "--map", out / "n.png", out / (tag + "2.png"),
                                      "--object-normal-map", out / "o.png", out / (tag + "3.png")};
    };
    const auto together = RunTool(args("t"));
    ASSERT_EQ(together.status, 0) << together.err;
    // The refusal names what the first map needs alone; a little more than
    // that carries one map at a time.
    const auto refused = RunTool(args("r"), {"TEXSHIFT_MEMORY_LIMIT=1"});
    const std::size_t at = refused.err.find("needs ");
    ASSERT_NE(at, std::string::npos) << refused.err;
    const double mib = std::stod(refused.err.substr(at + 6));
    const auto grouped =
        RunTool(args("g"), {"TEXSHIFT_MEMORY_LIMIT=" + std::to_string(static_cast<std::uint64_t>((mib + 0.15) * 1048576.0))});
    ASSERT_EQ(grouped.status, 0) << grouped.err;
    for (const char* k : {"1", "2", "3"}) {
      EXPECT_TRUE(testing::ReadText(out / (std::string("t") + k + ".png")) ==
                  testing::ReadText(out / (std::string("g") + k + ".png")))
          << method << " map " << k;
    }
  }
}

TEST_F(NormalMapRun, RefusesMapsWithoutTwoOrThreeChannels) {
  TempDir out;
  Texture grey;
  grey.width = grey.outWidth = grey.height = grey.outHeight = 8;
  grey.channels = 1;
  grey.sampleType = SampleType::UInt8;
  grey.accR.assign(64, 0.5f);
  grey.weight.assign(64, 1.0f);
  ::testing::internal::CaptureStdout();
  WriteMap(grey, (out / "grey.png").c_str());
  ::testing::internal::GetCapturedStdout();
  const auto r = RunTool({SideOf(Layout::Grid).file, SideOf(Layout::Charts).file, "--normal-map", out / "grey.png",
                          out / "out.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "texshift: error: " + out / "grey.png" + ": a normal map has 2 (X, Y), 3 or 4 channels, not 1\n");
  EXPECT_FALSE(testing::FileExists(out / "out.png"));
}

}  // namespace
}  // namespace texshift
