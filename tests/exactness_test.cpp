#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "test_support.hpp"
#include "transfer/closest_point.hpp"
#include "transfer/correspondence.hpp"
#include "transfer/sampling.hpp"

namespace texshift {
namespace {

// Whether `uv` is the source UV of sample X on some face that is, within
// 1e-12 of the mesh size, as close to X as the closest face: at such ties
// either face is a right answer, and their UVs differ across a seam.
bool IsUVOfATiedFace(const Mesh& source, const double* X, const UVSample& uv, double size) {
  const ClosestPoint nearest =
      ClosestPointBruteForce(source.flatV.data(), source.flatF.data(), source.nF, X);
  const double best = std::sqrt(nearest.sqrD);
  for (std::int32_t f = 0; f < source.nF; ++f) {
    const int* c = &source.flatF[3 * static_cast<std::size_t>(f)];
    double p[3];
    const double d = std::sqrt(ClosestPointOnTriangle(X, &source.flatV[3 * c[0]],
                                                      &source.flatV[3 * c[1]],
                                                      &source.flatV[3 * c[2]], p));
    if (d - best > 1e-12 * size) continue;
    const UVSample there = UVAtPoint(source, f, p);
    if (std::fabs(there.u - uv.u) <= 1e-9 && std::fabs(there.v - uv.v) <= 1e-9) return true;
  }
  return false;
}

// The per-face candidate search must give what one full closest-point query
// per sample gives, on both kinds of mesh pair the benchmarks use: the same
// target UVs, and source UVs within 1e-9, except where a sample lies equally
// close to two faces (within rounding) and the two answers pick different
// ones of them.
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
    double size = 0.0;
    for (double c : source.flatV) size = std::max(size, std::fabs(c));

    BatchSeeds seeds;
    for (int b = 0; b < kBatchCount; ++b) seeds[b] = 0x9e3779b9u * (b + 1);
    UVBatches fastT, fastS, plainT, plainS;
    BuildCorrespondences(source, target, seeds, fastT, fastS);
    BuildCorrespondencesPlain(source, target, seeds, plainT, plainS);

    // The target side is computed identically; on the source side a closest
    // point found by projection may differ from the general routine's in the
    // last bits.
    std::size_t differing = 0, ties = 0, inexact = 0;
    std::vector<double> points;
    UVList uvs;
    for (int b = 0; b < kBatchCount; ++b) {
      ASSERT_EQ(fastT[b].size(), plainT[b].size());
      ASSERT_EQ(fastS[b].size(), plainS[b].size());
      bool sampled = false;
      for (std::size_t j = 0; j < fastT[b].size(); ++j) {
        ASSERT_EQ(fastT[b][j].u, plainT[b][j].u) << name << " batch " << b << " face " << j;
        ASSERT_EQ(fastT[b][j].v, plainT[b][j].v) << name << " batch " << b << " face " << j;
        const double du = std::fabs(fastS[b][j].u - plainS[b][j].u);
        const double dv = std::fabs(fastS[b][j].v - plainS[b][j].v);
        if (du != 0.0 || dv != 0.0) ++inexact;
        if (du <= 1e-9 && dv <= 1e-9) continue;
        if (!sampled) SampleTargetSurface(target, seeds[b], points, uvs);
        sampled = true;
        if (IsUVOfATiedFace(source, &points[3 * j], fastS[b][j], size)) {
          ++ties;
        } else {
          ++differing;
        }
      }
    }
    EXPECT_EQ(differing, 0u) << name;
    std::printf("%s: %zu of %zu source UVs differ in the last bits only, %zu at ties between faces\n",
                name, inexact - ties, static_cast<std::size_t>(kBatchCount) * fastT[0].size(), ties);
  }
}

}  // namespace
}  // namespace texshift
