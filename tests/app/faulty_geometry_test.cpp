// End-to-end: meshes whose indices are valid but whose geometry is not (non-
// finite or huge coordinates, zero-area faces, non-finite texture
// coordinates). The tool must carry them through to a normal finish; in the
// sanitizer build this also shows the transfer has no undefined behaviour on
// them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <ImfRgbaFile.h>

#include "test_support.hpp"

namespace texshift {
namespace {

using testing::RunTool;
using testing::TempDir;
using testing::WriteText;

constexpr int kSize = 8;

// OBJ number spellings the OBJ reader turns into non-finite floats: a zero
// mantissa times an overflowing power of ten, and a value beyond float range.
const char kNaN[] = "0e999";
const char kInf[] = "1e39";

// Two triangles over the unit square in the plane z = 0, UVs equal to x, y;
// `extra` is appended (more vertices, texcoords and faces, numbered on).
std::string Square(const std::string& extra = "") {
  return "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
         "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n" + extra;
}

using Image = testing::RgbaImage;  // texel (x, y) at x + y * width, row 0 on top
const auto ReadImage = testing::ReadRgbaExr;

// Texels with alpha 1, as x + y * width, in order.
std::vector<int> Covered(const Image& image) {
  std::vector<int> covered;
  for (int i = 0; i < static_cast<int>(image.px.size()); ++i) {
    if (static_cast<float>(image.px[i].a) == 1.0f) covered.push_back(i);
  }
  return covered;
}

TEST(FaultyGeometry, RunsCompleteWithFiniteOutputs) {
  enum class Expect { Anything, CornerBlockOnly, Nothing };
  struct Case {
    const char* name;
    std::string source, target;
    Expect coverage;
  };
  const std::string nanVertex = std::string("v ") + kNaN + " 0.5 0\n";
  const std::string infVertex = std::string("v 0.5 ") + kInf + " 0\n";
  const Case cases[] = {
      {"NaN vertex in the source", Square(nanVertex + "f 5/1 2/2 3/3\n"), Square(), Expect::Anything},
      {"infinite vertex in the source", Square(infVertex + "f 1/1 5/2 3/3\n"), Square(),
       Expect::Anything},
      {"NaN and infinite vertices in the target", Square(),
       Square(nanVertex + infVertex + "f 5/1 6/2 3/3\nf 5/1 2/2 3/3\n"), Expect::Anything},
      {"source with no finite vertex",
       std::string("v ") + kNaN + " 0 0\nv 0 " + kInf + " 0\nv 0 0 " + kNaN + "\nvt 0 0\nvt 1 0\n"
           "vt 0 1\nf 1/1 2/2 3/3\n",
       Square(), Expect::Anything},
      {"zero-area face in the source", Square("v 2 2 0\nv 3 3 0\nf 1/1 5/2 6/3\n"), Square(),
       Expect::Anything},
      {"zero-area face in the target", Square(), Square("v 2 2 0\nv 3 3 0\nf 1/1 5/2 6/3\n"),
       Expect::Anything},
      {"source face with all corners on one point", Square("f 2/1 2/2 2/3\n"), Square(),
       Expect::Anything},
      {"source made of one point",
       "v 0.5 0.5 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 1/2 1/3\nf 1/2 1/3 1/1\n", Square(),
       Expect::Anything},
      // Zero-area target faces give non-finite UVs, and those land on texel 0
      // in both directions: only the 3 × 3 block around (0, 0) is reached.
      {"target made of one point", Square(), "v 0.25 0.5 0\nvt 0.5 0.5\nf 1/1 1/1 1/1\n",
       Expect::CornerBlockOnly},
      {"target with NaN texture coordinates", Square(),
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt " + std::string(kNaN) + " " + kNaN +
           "\nf 1/1 2/1 3/1\n",
       Expect::CornerBlockOnly},
      {"NaN and infinite texture coordinates in the source",
       Square(std::string("vt ") + kNaN + " " + kInf + "\nf 1/5 2/5 3/5\n"), Square(),
       Expect::Anything},
      {"huge coordinates in both meshes",
       "v 0 0 0\nv 1e30 0 0\nv 1e30 1e30 0\nv 0 1e30 -1e30\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
       "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
       "v 0 0 0\nv 1e30 0 0\nv 1e30 1e30 0\nvt 0 0\nvt 1 0\nvt 1 1\nf 1/1 2/2 3/3\n"
       "f 1/1 3/3 2/2\n",
       Expect::Anything},
      {"huge target far from a unit source", Square(),
       "v -1e30 -1e30 1e30\nv 1e30 -1e30 0\nv 0 1e30 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n",
       Expect::Anything},
      {"target with no faces", Square(), "v 0 0 0\nv 1 0 0\nvt 0 0\nl 1 2\n", Expect::Nothing},
  };

  TempDir in;
  std::vector<Imf::Rgba> texels(kSize * kSize);
  for (int i = 0; i < kSize * kSize; ++i) {
    texels[i] = Imf::Rgba((i % kSize) / 8.0f, (i / kSize) / 8.0f, 0.5f, 1.0f);
  }
  for (const char* t : {"D.exr", "S.exr", "R.exr"}) {
    testing::WriteRgbaExr(in / t, 0, 0, kSize, kSize, texels);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    WriteText(in / "source.obj", c.source);
    WriteText(in / "target.obj", c.target);
    const std::vector<std::string> args = {in / "source.obj", in / "target.obj", in / "D.exr",
                                           in / "S.exr",      in / "R.exr",      out / "Do.exr",
                                           out / "So.exr",    out / "Ro.exr"};
    const auto r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, testing::ExpectedStepLog(args));
    for (int k = 5; k < 8; ++k) {
      const Image image = ReadImage(args[k]);
      ASSERT_EQ(image.width, kSize);
      ASSERT_EQ(image.height, kSize);
      for (const Imf::Rgba& p : image.px) {
        ASSERT_TRUE(std::isfinite(static_cast<float>(p.r)) && std::isfinite(static_cast<float>(p.g)) &&
                    std::isfinite(static_cast<float>(p.b)));
        const float a = p.a;
        ASSERT_TRUE(a == 0.0f || a == 1.0f) << a;
      }
      const std::vector<int> covered = Covered(image);
      if (c.coverage == Expect::CornerBlockOnly) {
        EXPECT_EQ(covered, (std::vector<int>{0, 1, kSize, kSize + 1}));
      } else if (c.coverage == Expect::Nothing) {
        EXPECT_TRUE(covered.empty());
        for (const Imf::Rgba& p : image.px) {
          ASSERT_EQ(static_cast<float>(p.r) + static_cast<float>(p.g) + static_cast<float>(p.b), 0.0f);
        }
      }
    }
  }
}

}  // namespace
}  // namespace texshift
