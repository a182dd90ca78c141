#pragma once
// The exact distance between a point and one triangle, the measure every
// closest-point search of the transfer is built on.

#include <algorithm>

namespace texshift {

// Exact closest point of triangle (a, b, c) to p, in double precision. Zero-
// area triangles behave as the segment or point they are. Fills `out` and
// returns the squared distance.
double ClosestPointOnTriangle(const double* p, const double* a, const double* b, const double* c,
                              double* out);

// Squared distance from p to the bounding box of triangle (a, b, c): at most
// the squared distance to the triangle itself.
inline double BoxSquaredDistance(const double* p, const double* a, const double* b, const double* c) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double lo = std::min({a[k], b[k], c[k]}), hi = std::max({a[k], b[k], c[k]});
    const double gap = p[k] < lo ? lo - p[k] : (p[k] > hi ? p[k] - hi : 0.0);
    sum += gap * gap;
  }
  return sum;
}

}  // namespace texshift
