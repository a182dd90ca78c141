#pragma once
// The exact distance between a point and one triangle, the measure every
// closest-point search of the transfer is built on.

namespace texshift {

// Exact closest point of triangle (a, b, c) to p, in double precision. Zero-
// area triangles behave as the segment or point they are. Fills `out` and
// returns the squared distance.
double ClosestPointOnTriangle(const double* p, const double* a, const double* b, const double* c,
                              double* out);

}  // namespace texshift
