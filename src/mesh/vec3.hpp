#pragma once
// Three-vectors as plain arrays, and the few operations the frame code needs.
#include <array>
#include <cmath>

namespace texshift {

using Vec3 = std::array<double, 3>;

inline Vec3 Add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 Scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }

// `a` scaled to unit length; `a` itself when its length is 0 or not a
// finite positive number.
inline Vec3 NormalizedOrSame(const Vec3& a) {
  const double len = Length(a);
  return len > 0.0 && std::isfinite(len) ? Scale(a, 1.0 / len) : a;
}

// `a` less its component along the unit vector `n`.
inline Vec3 RemoveComponent(const Vec3& a, const Vec3& n) { return Sub(a, Scale(n, Dot(n, a))); }

// The three doubles at p as a vector.
inline Vec3 Load3(const double* p) { return {p[0], p[1], p[2]}; }

}  // namespace texshift
