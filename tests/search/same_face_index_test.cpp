#include <gtest/gtest.h>

#include <cmath>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "search/same_face_index.hpp"
#include "transfer_fixtures.hpp"

namespace texshift {
namespace {

// The corner index finds a face's twin whatever the order of the corners,
// only for bit-identical corners, and the lowest index among duplicates.
TEST(SameFaceIndex, FindsFacesByTheirCornersInAnyOrder) {
  example::ExampleMesh e = example::MakeTorus(12, 6, example::Layout::Grid, false);
  // Face 3 appears again at the end, as a duplicate with its corners turned.
  const int dup = static_cast<int>(e.F.size() / 3);
  e.F.insert(e.F.end(), {e.F[3 * 3 + 1], e.F[3 * 3 + 2], e.F[3 * 3]});
  e.FTC.insert(e.FTC.end(), {e.FTC[3 * 3 + 1], e.FTC[3 * 3 + 2], e.FTC[3 * 3]});
  const Mesh mesh = testing::MeshFromExample(e);
  SameFaceIndex index;
  BuildSameFaceIndex(mesh, index);
  auto corner = [&](int f, int c) { return &mesh.flatV[3 * static_cast<std::size_t>(mesh.flatF[3 * f + c])]; };
  for (int f = 0; f < dup; ++f) {
    const double* forward[3] = {corner(f, 0), corner(f, 1), corner(f, 2)};
    const double* turned[3] = {corner(f, 2), corner(f, 0), corner(f, 1)};
    const double* mirrored[3] = {corner(f, 1), corner(f, 0), corner(f, 2)};
    ASSERT_EQ(FindSameFace(index, mesh, forward), f);
    ASSERT_EQ(FindSameFace(index, mesh, turned), f);
    ASSERT_EQ(FindSameFace(index, mesh, mirrored), f);
  }
  const double* twin[3] = {corner(dup, 0), corner(dup, 1), corner(dup, 2)};
  EXPECT_EQ(FindSameFace(index, mesh, twin), 3);
  // A hint is only a first guess: the duplicate itself as the hint still
  // gives the lowest face, and a wrong or impossible hint changes nothing.
  EXPECT_EQ(FindSameFace(index, mesh, twin, {dup}), 3);
  for (const int hint : {-1, 0, 4, dup + 1, 1 << 30}) EXPECT_EQ(FindSameFace(index, mesh, twin, {hint}), 3) << hint;
  // Several hints, wrong ones before the right one or none right at all.
  EXPECT_EQ(FindSameFace(index, mesh, twin, {0, -2, dup, 4}), 3);
  EXPECT_EQ(FindSameFace(index, mesh, twin, {0, 1 << 30, 4}), 3);

  // One coordinate off by one unit in the last place, or -0.0 for 0.0: no twin.
  double moved[3] = {corner(5, 0)[0], corner(5, 0)[1], corner(5, 0)[2]};
  moved[0] = std::nextafter(moved[0], 10.0);
  const double* near[3] = {moved, corner(5, 1), corner(5, 2)};
  EXPECT_EQ(FindSameFace(index, mesh, near), -1);
  EXPECT_EQ(FindSameFace(index, mesh, near, {5}), -1);
  const double zero[3] = {0.0, 0.0, 0.0}, negativeZero[3] = {-0.0, 0.0, 0.0};
  const double a[3] = {1.0, 0.0, 0.0}, b[3] = {0.0, 1.0, 0.0};
  Mesh flat = testing::MeshFromExample(example::ExampleMesh{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {0, 0, 1, 0, 0, 1}, {0, 1, 2}});
  SameFaceIndex flatIndex;
  BuildSameFaceIndex(flat, flatIndex);
  const double* same[3] = {zero, a, b};
  const double* signedZero[3] = {negativeZero, a, b};
  EXPECT_EQ(FindSameFace(flatIndex, flat, same), 0);
  EXPECT_EQ(FindSameFace(flatIndex, flat, signedZero), -1);
}

}  // namespace
}  // namespace texshift
