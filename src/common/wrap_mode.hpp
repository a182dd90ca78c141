#pragma once
// How a texture is addressed along one axis where a UV leaves [0, 1]: the
// three rules glTF samplers, MTL -clamp and FBX texture settings declare.
// The mesh readers record them per texture, the texture record per map and
// axis, and both methods turn a UV into a texel through the functions here,
// so that every reader follows one rule.
#include <cmath>
#include <cstdint>

#include "common/narrow.hpp"

namespace texshift {

enum class WrapMode : std::uint8_t { Repeat, MirroredRepeat, ClampToEdge };

// The modes of the two axes: [0] along u, [1] along v.
struct WrapModes {
  WrapMode u = WrapMode::ClampToEdge;
  WrapMode v = WrapMode::ClampToEdge;
  bool operator==(const WrapModes& o) const { return u == o.u && v == o.v; }
  bool operator!=(const WrapModes& o) const { return !(*this == o); }
};

// Both axes held at the edge (what a run does where nothing says otherwise)
// and both repeating (glTF's default, MTL's without -clamp, --wrap).
inline WrapModes ClampBoth() { return WrapModes{WrapMode::ClampToEdge, WrapMode::ClampToEdge}; }
inline WrapModes RepeatBoth() { return WrapModes{WrapMode::Repeat, WrapMode::Repeat}; }

// Whether some axis of `m` is not held at the edge.
inline bool Repeats(const WrapModes& m) {
  return m.u != WrapMode::ClampToEdge || m.v != WrapMode::ClampToEdge;
}

// The name of a mode as glTF spells it ("REPEAT", ...).
inline const char* WrapModeName(WrapMode m) {
  return m == WrapMode::Repeat ? "REPEAT" : m == WrapMode::MirroredRepeat ? "MIRRORED_REPEAT" : "CLAMP_TO_EDGE";
}

// The texel product `p` (u or 1 - v scaled to texels, n ≥ 1 texels) held in
// [0, n) by repetition: ⌊p⌋ modulo n, 0 for a product that is not finite.
inline std::int32_t WrapIndex(double p, std::int32_t n) {
  if (!std::isfinite(p)) return 0;
  double x = std::floor(p);
  x -= static_cast<double>(n) * std::floor(x / n);
  return x >= 0.0 && x < n ? static_cast<std::int32_t>(x) : 0;
}

// The same by mirrored repetition: texels 0 .. n - 1, then n - 1 .. 0, and
// so on both ways; 0 for a product that is not finite.
inline std::int32_t MirrorIndex(double p, std::int32_t n) {
  const std::int32_t x = WrapIndex(p, 2 * static_cast<std::int64_t>(n) > INT32_MAX ? n : 2 * n);
  if (2 * static_cast<std::int64_t>(n) > INT32_MAX) return x;  // no room to mirror a texture this long
  return x < n ? x : 2 * n - 1 - x;
}

// The same held at the edge: `p` truncated toward zero (NaN or beyond int
// range → 0), then held to [0, n - 1].
inline std::int32_t ClampIndex(double p, std::int32_t n) {
  if (p >= 0.0 && p < static_cast<double>(n)) return static_cast<std::int32_t>(p);
  std::int32_t x = TruncateToInt32(p);
  if (x < 0) x = 0;
  if (x > n - 1) x = n - 1;
  return x;
}

// The texel along an axis of n texels that product `p` addresses under `mode`.
inline std::int32_t AxisIndex(WrapMode mode, double p, std::int32_t n) {
  switch (mode) {
    case WrapMode::Repeat: return WrapIndex(p, n);
    case WrapMode::MirroredRepeat: return MirrorIndex(p, n);
    case WrapMode::ClampToEdge: break;
  }
  return ClampIndex(p, n);
}

// Where coordinate `t` (u or v, any finite value) reads under `mode`, as a
// coordinate of the unit texture: its fractional part (Repeat), folded into
// [0, 1] (MirroredRepeat), or as it is (ClampToEdge: the reader holds it at
// the edge). Not finite: as it is.
inline double AxisCoordinate(WrapMode mode, double t) {
  if (!std::isfinite(t) || mode == WrapMode::ClampToEdge) return t;
  if (mode == WrapMode::Repeat) return t - std::floor(t);
  const double x = t - 2.0 * std::floor(t / 2.0);
  return x > 1.0 ? 2.0 - x : x;
}

}  // namespace texshift
