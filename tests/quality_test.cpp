#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <ImfRgbaFile.h>

#include "example/example.hpp"
#include "test_support.hpp"
#include "sampling/match_and_scatter.hpp"
#include "sampling/splat.hpp"
#include "texel/texel_transfer.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

using testing::TempDir;

std::vector<Imf::Rgba> ReadExr(const std::string& path, int& w, int& h) {
  Imf::RgbaInputFile f(path.c_str());
  const Imath::Box2i dw = f.dataWindow();
  w = dw.max.x - dw.min.x + 1;
  h = dw.max.y - dw.min.y + 1;
  std::vector<Imf::Rgba> px(static_cast<size_t>(w) * h);
  f.setFrameBuffer(px.data(), 1, w);
  f.readPixels(dw.min.y, dw.max.y);
  return px;
}

struct Quality {
  double meanAbsError = 0;  // over texels covered in both the result and the truth
  double coveredShare = 0;  // share of the truth's covered texels the result covers
  double blackShare = 0;    // share of the result's covered texels that are black
};

Quality Compare(const std::string& result, const std::string& truth) {
  int w1, h1, w2, h2;
  const auto out = ReadExr(result, w1, h1);
  const auto ref = ReadExr(truth, w2, h2);
  EXPECT_EQ(w1, w2);
  EXPECT_EQ(h1, h2);
  double err = 0;
  size_t both = 0, truthCovered = 0, black = 0, outCovered = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const bool o = float(out[i].a) > 0.5f, t = float(ref[i].a) > 0.5f;
    if (o) {
      ++outCovered;
      if (float(out[i].r) == 0 && float(out[i].g) == 0 && float(out[i].b) == 0) ++black;
    }
    if (!t) continue;
    ++truthCovered;
    if (!o) continue;
    ++both;
    err += std::fabs(float(out[i].r) - float(ref[i].r)) + std::fabs(float(out[i].g) - float(ref[i].g)) +
           std::fabs(float(out[i].b) - float(ref[i].b));
  }
  Quality q;
  q.meanAbsError = both ? err / (3.0 * both) : 1.0;
  q.coveredShare = truthCovered ? double(both) / truthCovered : 0.0;
  q.blackShare = outCovered ? double(black) / outCovered : 1.0;
  return q;
}

// The generated textures span [0, 1] per channel; a transfer that lands in the
// wrong place errs by a sizeable part of that.
TEST(Quality, TransferredTexturesMatchTheGroundTruth) {
  for (const auto pair : {example::Pair::SameGeometry, example::Pair::Retriangulated}) {
    const char* name = pair == example::Pair::SameGeometry ? "same geometry" : "retriangulated";
    TempDir dir;
    example::WriteCase(dir.path, pair, 20000, 512, true);
    const auto r = testing::RunTool({dir / "source.obj", dir / "target.obj", dir / "D.exr", dir / "S.exr",
                                     dir / "R.exr", dir / "Do.exr", dir / "So.exr", dir / "Ro.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* tex : {"D", "S", "R"}) {
      const Quality q = Compare(dir / (std::string(tex) + "o.exr"), dir / (std::string("truth_") + tex + ".exr"));
      std::printf("%s %s: mean abs error %.4f, truth coverage %.4f, black %.5f\n", name, tex,
                  q.meanAbsError, q.coveredShare, q.blackShare);
      EXPECT_LT(q.meanAbsError, 0.02) << name << " " << tex;
      EXPECT_GT(q.coveredShare, 0.99) << name << " " << tex;
      EXPECT_LT(q.blackShare, 0.001) << name << " " << tex;
    }
  }
}

// Loads the case in `dir`, carries its three textures by the sampling method
// (fixed seeds) or texel by texel, and writes them as <prefix>D.exr and so on.
void TransferCase(const std::string& dir, bool perTexel, const std::string& prefix) {
  Mesh source, target;
  Texture D, S, R;
  ::testing::internal::CaptureStdout();
  source.LoadObj((dir + "/source.obj").c_str());
  target.LoadObj((dir + "/target.obj").c_str());
  D.LoadEXR((dir + "/D.exr").c_str());
  S.LoadEXR((dir + "/S.exr").c_str());
  R.LoadEXR((dir + "/R.exr").c_str());
  Texture* const textures[] = {&D, &S, &R};
  if (perTexel) {
    TransferByTexels({source, target, textures, 3});
  } else {
    BatchSeeds seeds;
    for (int b = 0; b < kBatchCount; ++b) seeds[b] = 7u * b + 1u;
    UVBatches t, s;
    MatchAndScatter({source, target, seeds, textures, 3, &t, &s});
    FinishTexels(textures, 3);
  }
  D.WriteEXR((dir + "/" + prefix + "D.exr").c_str());
  S.WriteEXR((dir + "/" + prefix + "S.exr").c_str());
  R.WriteEXR((dir + "/" + prefix + "R.exr").c_str());
  ::testing::internal::GetCapturedStdout();
}

// Texels the result covers (alpha set).
std::size_t CoveredTexels(const std::string& path) {
  int w, h;
  std::size_t covered = 0;
  for (const Imf::Rgba& p : ReadExr(path, w, h)) covered += float(p.a) > 0.5f;
  return covered;
}

// Looking each texel up once at its own exact point is sharper than
// splatting samples: well under the sampling method's error on every
// texture (about half is expected; the bound leaves a margin), with at least
// as many texels covered.
TEST(Quality, PerTexelMethodHasFarLessErrorThanSampling) {
  for (const auto pair : {example::Pair::SameGeometry, example::Pair::Retriangulated}) {
    const char* name = pair == example::Pair::SameGeometry ? "same geometry" : "retriangulated";
    TempDir dir;
    example::WriteCase(dir.path, pair, 50000, 1024, true);
    TransferCase(dir.path, false, "sample_");
    TransferCase(dir.path, true, "texel_");
    for (const char* tex : {"D", "S", "R"}) {
      const std::string truth = dir / (std::string("truth_") + tex + ".exr");
      const std::string sampled = dir / (std::string("sample_") + tex + ".exr");
      const std::string texel = dir / (std::string("texel_") + tex + ".exr");
      const Quality qs = Compare(sampled, truth), qt = Compare(texel, truth);
      std::printf("%s %s: mean abs error %.5f (texel) vs %.5f (sample), ratio %.3f; truth coverage %.5f vs %.5f; covered %zu vs %zu\n",
                  name, tex, qt.meanAbsError, qs.meanAbsError, qt.meanAbsError / qs.meanAbsError,
                  qt.coveredShare, qs.coveredShare, CoveredTexels(texel), CoveredTexels(sampled));
      EXPECT_LT(qt.meanAbsError, 0.7 * qs.meanAbsError) << name << " " << tex;
      EXPECT_GE(qt.coveredShare, qs.coveredShare) << name << " " << tex;
      EXPECT_LT(qt.blackShare, 0.001) << name << " " << tex;
    }
  }
}

}  // namespace
}  // namespace texshift
