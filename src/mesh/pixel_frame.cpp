#include "mesh/pixel_frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace texshift {

TangentFrame PixelFrame(const CornerFrames& frames, std::int32_t f, const double bary[3], FrameRule rule) {
  // Renderers interpolate the vertex attributes as they are and build the
  // bitangent per pixel; MikkTSpace's frames are meant to be read back
  // exactly that way, without normalising in between.
  Vec3 n{0.0, 0.0, 0.0}, t{0.0, 0.0, 0.0};
  double w = 0.0;
  for (std::size_t c = 0; c < 3; ++c) {
    const std::size_t corner = 3 * static_cast<std::size_t>(f) + c;
    n = Add(n, Scale(Load3(&frames.normals[3 * corner]), bary[c]));
    t = Add(t, Scale(Load3(&frames.tangents[4 * corner]), bary[c]));
    w += bary[c] * frames.tangents[4 * corner + 3];
  }
  const double sign = w < 0.0 ? -1.0 : 1.0;
  if (rule == FrameRule::Orthonormal) {
    n = NormalizedOrSame(n);
    t = NormalizedOrSame(RemoveComponent(t, n));
  }
  return {t, Scale(Cross(n, t), sign), n};
}

void PointWeights(const MeshView& mesh, std::int32_t f, const double* P, double* w) {
  const Vec3 a = Load3(FaceCorner(mesh, f, 0));
  const Vec3 e1 = Sub(Load3(FaceCorner(mesh, f, 1)), a), e2 = Sub(Load3(FaceCorner(mesh, f, 2)), a);
  const Vec3 d = Sub(Load3(P), a);
  const double d00 = Dot(e1, e1), d01 = Dot(e1, e2), d11 = Dot(e2, e2);
  const double den = d00 * d11 - d01 * d01;
  if (!(den > 0.0) || !std::isfinite(den)) {
    w[0] = w[1] = w[2] = 1.0 / 3.0;
    return;
  }
  const double d20 = Dot(d, e1), d21 = Dot(d, e2);
  double w1 = (d11 * d20 - d01 * d21) / den, w2 = (d00 * d21 - d01 * d20) / den;
  // A closest point lies on the face; rounding may put its weights a hair
  // outside, which is clamped away rather than searched for exactly.
  w1 = std::isfinite(w1) ? std::max(0.0, w1) : 0.0;
  w2 = std::isfinite(w2) ? std::max(0.0, w2) : 0.0;
  const double w0 = std::max(0.0, 1.0 - w1 - w2);
  const double sum = w0 + w1 + w2;
  w[0] = w0 / sum;
  w[1] = w1 / sum;
  w[2] = w2 / sum;
}

Vec3 TangentToObject(const TangentFrame& frame, const Vec3& v) {
  const Vec3 o = Add(Add(Scale(frame.tangent, v[0]), Scale(frame.bitangent, v[1])), Scale(frame.normal, v[2]));
  const Vec3 unit = NormalizedOrSame(o);
  const double len = Length(unit);
  return len > 0.5 && std::isfinite(len) ? unit : NormalizedOrSame(frame.normal);
}

Vec3 ObjectToTangent(const TangentFrame& frame, const Vec3& o) {
  // Cramer's rule for [tangent bitangent normal] x = o; the common factor
  // 1 / det only needs its sign, as the result is scaled to unit length.
  const Vec3& T = frame.tangent;
  const Vec3& B = frame.bitangent;
  const Vec3& N = frame.normal;
  const double det = Dot(T, Cross(B, N));
  const double size = Length(T) * Length(B) * Length(N);
  const Vec3 fallback{0.0, 0.0, 1.0};
  if (!(std::fabs(det) > 1e-12 * size) || !std::isfinite(det)) return fallback;
  Vec3 x{Dot(o, Cross(B, N)), Dot(T, Cross(o, N)), Dot(T, Cross(B, o))};
  if (det < 0.0) x = Scale(x, -1.0);
  const Vec3 unit = NormalizedOrSame(x);
  const double len = Length(unit);
  return len > 0.5 && std::isfinite(len) ? unit : fallback;
}

Vec3 Reexpress(const TangentFrame& from, const TangentFrame& to, const Vec3& v) {
  // The two steps in one: neither the object-space direction nor the
  // frame's column lengths need scaling on the way, as only the result's
  // direction counts. Where either step would fall back (no length, columns
  // dependent or not finite), the steps are taken one by one.
  const Vec3 o = Add(Add(Scale(from.tangent, v[0]), Scale(from.bitangent, v[1])), Scale(from.normal, v[2]));
  const Vec3& T = to.tangent;
  const Vec3& B = to.bitangent;
  const Vec3& N = to.normal;
  const Vec3 bn = Cross(B, N);
  const double det = Dot(T, bn);
  const double size2 = Dot(T, T) * Dot(B, B) * Dot(N, N);
  const double oo = Dot(o, o);
  if (det * det > 1e-24 * size2 && oo > 1e-200 && std::isfinite(oo) && std::isfinite(det * det)) {
    Vec3 x{Dot(o, bn), Dot(T, Cross(o, N)), Dot(T, Cross(B, o))};
    const double len = Length(x);
    if (len > 0.0 && std::isfinite(len)) return Scale(x, (det < 0.0 ? -1.0 : 1.0) / len);
  }
  return ObjectToTangent(to, TangentToObject(from, v));
}

}  // namespace texshift
