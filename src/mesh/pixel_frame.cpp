#include "mesh/pixel_frame.hpp"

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
  return ObjectToTangent(to, TangentToObject(from, v));
}

}  // namespace texshift
