/*
 * Finds the point of a triangle nearest to a given point and returns the squared distance, so no
 * square root is taken. Dot products of the point's offsets from the corners select a corner, an
 * edge or the interior, and the first matching region returns. Triangles without a usable normal
 * or interior go to a fallback that takes the best of the three edges as segments.
 */
#include "search/point_triangle.hpp"

#include <algorithm>

namespace texshift {
namespace {

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Sub(const double* a, const double* b, double* out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}

double SquaredDistance(const double* a, const double* b) {
  double d[3];
  Sub(a, b, d);
  return Dot(d, d);
}

// Closest point of segment [a, b] to p; a zero-length segment is its point.
double ClosestPointOnSegment(const double* p, const double* a, const double* b, double* out) {
  double ab[3], ap[3];
  Sub(b, a, ab);
  Sub(p, a, ap);
  const double len2 = Dot(ab, ab);
  double t = len2 > 0.0 ? Dot(ap, ab) / len2 : 0.0;
  t = t > 0.0 ? (t < 1.0 ? t : 1.0) : 0.0;  // a NaN t (overflow) falls back to a
  for (int k = 0; k < 3; ++k) out[k] = a[k] + t * ab[k];
  return SquaredDistance(p, out);
}

double ClosestPointOnDegenerate(const double* p, const double* a, const double* b, const double* c,
                                double* out) {
  double best[3], cand[3];
  double bestD = ClosestPointOnSegment(p, a, b, best);
  const double d1 = ClosestPointOnSegment(p, b, c, cand);
  if (d1 < bestD) {
    bestD = d1;
    std::copy(cand, cand + 3, best);
  }
  // The strict comparison keeps the earlier edge on a tie, and a NaN distance never replaces the
  // best so far.
  const double d2 = ClosestPointOnSegment(p, c, a, cand);
  if (d2 < bestD) {
    bestD = d2;
    std::copy(cand, cand + 3, best);
  }
  std::copy(best, best + 3, out);
  return bestD;
}

}  // namespace

// out must not overlap p or the corners: it is written before the distance to p is measured.
double ClosestPointOnTriangle(const double* p, const double* a, const double* b, const double* c,
                              double* out) {
  // Voronoi-region walk over the triangle's corners, edges and interior.
  double ab[3], ac[3], ap[3];
  Sub(b, a, ab);
  Sub(c, a, ac);
  Sub(p, a, ap);
  const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                       ab[0] * ac[1] - ab[1] * ac[0]};
  // Written as a negated test so that a NaN normal also takes the fallback.
  if (!(Dot(n, n) > 0.0)) return ClosestPointOnDegenerate(p, a, b, c, out);

  const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) {
    std::copy(a, a + 3, out);
    return SquaredDistance(p, out);
  }
  double bp[3];
  Sub(p, b, bp);
  const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) {
    std::copy(b, b + 3, out);
    return SquaredDistance(p, out);
  }
  // vc, vb and va are the unnormalised weights of c, b and a; one that is not positive puts the
  // projection on or beyond the opposite edge.
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
    const double t = d1 / (d1 - d3);
    for (int k = 0; k < 3; ++k) out[k] = a[k] + t * ab[k];
    return SquaredDistance(p, out);
  }
  double cp[3];
  Sub(p, c, cp);
  const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) {
    std::copy(c, c + 3, out);
    return SquaredDistance(p, out);
  }
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
    const double t = d2 / (d2 - d6);
    for (int k = 0; k < 3; ++k) out[k] = a[k] + t * ac[k];
    return SquaredDistance(p, out);
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
    // d4 - d3 is (c - b)·(p - b) and d5 - d6 is (b - c)·(p - c), so t runs from 0 at b to 1 at c.
    const double t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    for (int k = 0; k < 3; ++k) out[k] = b[k] + t * (c[k] - b[k]);
    return SquaredDistance(p, out);
  }
  const double sum = va + vb + vc;
  // A sliver so thin that rounding leaves no interior: treat it by its edges.
  if (!(sum > 0.0)) return ClosestPointOnDegenerate(p, a, b, c, out);
  // With a = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.25,0.25,1), va = 0.5 and vb = vc = 0.25,
  // giving (0.25,0.25,0) and squared distance 1.
  const double v = vb / sum, w = vc / sum;
  for (int k = 0; k < 3; ++k) out[k] = a[k] + ab[k] * v + ac[k] * w;
  return SquaredDistance(p, out);
}

}  // namespace texshift
