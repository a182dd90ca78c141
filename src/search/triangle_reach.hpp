#pragma once
// How far the points of one target triangle can lie from its centre: what
// every search that serves a whole face (its candidate list, its crowded
// set, the test that it lies beyond the distance limit) starts from.
#include <algorithm>
#include <cmath>

namespace texshift {

// The centre of a triangle, its scale and its reach.
struct TriangleReach {
  double centre[3] = {0.0, 0.0, 0.0};  // the mean of the corners
  double scale = 0.0;   // the largest |coordinate| of a corner
  double radius = 0.0;  // the largest distance of a corner from the centre
  // How far a point worked out on the triangle (from single-precision
  // weights) may stray from it: a few float roundings of its coordinates.
  double stray = 0.0;
};

// Fills `r` for triangle T (three corners of x, y, z) and returns true; returns
// false, with only the centre and scale filled, when the scale is not finite.
inline bool ReachOf(const double* const T[3], TriangleReach& r) {
  r.scale = 0.0;
  for (int k = 0; k < 3; ++k) {
    r.centre[k] = (T[0][k] + T[1][k] + T[2][k]) / 3.0;
    for (int m = 0; m < 3; ++m) r.scale = std::max(r.scale, std::fabs(T[m][k]));
  }
  if (!std::isfinite(r.scale)) return false;
  r.radius = 0.0;
  for (int m = 0; m < 3; ++m) {
    const double dx = T[m][0] - r.centre[0], dy = T[m][1] - r.centre[1], dz = T[m][2] - r.centre[2];
    r.radius = std::max(r.radius, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  r.stray = 1e-6 * r.scale;
  return true;
}

}  // namespace texshift
