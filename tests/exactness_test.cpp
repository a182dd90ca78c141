#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "test_support.hpp"
#include "transfer/correspondence.hpp"

namespace texshift {
namespace {

// The per-face candidate search must give exactly what one full closest-point
// query per sample gives, on both kinds of mesh pair the benchmarks use.
TEST(Exactness, FastCorrespondencesEqualThePlainQuery) {
  for (const auto pair : {example::Pair::SameGeometry, example::Pair::Retriangulated}) {
    const char* name = pair == example::Pair::SameGeometry ? "same geometry" : "retriangulated";
    testing::TempDir dir;
    example::WriteCase(dir.path, pair, 50000, 4, false);
    Mesh source, target;
    ::testing::internal::CaptureStdout();
    source.LoadObj((dir / "source.obj").c_str());
    target.LoadObj((dir / "target.obj").c_str());
    ::testing::internal::GetCapturedStdout();

    BatchSeeds seeds;
    for (int b = 0; b < kBatchCount; ++b) seeds[b] = 0x9e3779b9u * (b + 1);
    UVBatches fastT, fastS, plainT, plainS;
    BuildCorrespondences(source, target, seeds, fastT, fastS);
    BuildCorrespondencesPlain(source, target, seeds, plainT, plainS);

    // The target side is computed identically; on the source side a closest
    // point found by projection may differ from the general routine's in the
    // last bits, so the UVs agree within 1e-9.
    std::size_t differing = 0, inexact = 0;
    for (int b = 0; b < kBatchCount; ++b) {
      ASSERT_EQ(fastT[b].size(), plainT[b].size());
      ASSERT_EQ(fastS[b].size(), plainS[b].size());
      for (std::size_t j = 0; j < fastT[b].size(); ++j) {
        ASSERT_EQ(fastT[b][j].u, plainT[b][j].u) << name << " batch " << b << " face " << j;
        ASSERT_EQ(fastT[b][j].v, plainT[b][j].v) << name << " batch " << b << " face " << j;
        const double du = std::fabs(fastS[b][j].u - plainS[b][j].u);
        const double dv = std::fabs(fastS[b][j].v - plainS[b][j].v);
        if (!(du <= 1e-9 && dv <= 1e-9)) ++differing;
        if (du != 0.0 || dv != 0.0) ++inexact;
      }
    }
    EXPECT_EQ(differing, 0u) << name;
    std::printf("%s: %zu of %zu source UVs differ in the last bits only\n", name, inexact,
                static_cast<std::size_t>(kBatchCount) * fastT[0].size());
  }
}

}  // namespace
}  // namespace texshift
