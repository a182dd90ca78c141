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
#include "texel/texel_transfer.hpp"
#include "thread_count.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

// No random numbers and no shared sums: one thread or two, the planes come
// out bit for bit the same, textures of different output sizes included.
TEST(TexelTransfer, OneOrTwoThreadsGiveTheSameTexels) {
  testing::TempDir dir;
  example::WriteCase(dir.path, example::Pair::Retriangulated, 20000, 256, false);
  std::vector<float> first[3][2];
  const testing::ThreadCountGuard restore;
  for (int threads : {1, 2}) {
    omp_set_num_threads(threads);
    testing::LoadedCase c;
    testing::LoadCase(dir.path, c);
    // R is written at another size than its input.
    c.textures[2].outWidth = 200;
    c.textures[2].outHeight = 120;
    Texture* const all[] = {&c.textures[0], &c.textures[1], &c.textures[2]};
    TransferByTexels({c.source, c.target, all, 3});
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
    TransferByTexels({source, target, all, 1});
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
