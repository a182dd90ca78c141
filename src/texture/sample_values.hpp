#pragma once
// How stored integer samples become the floats a transfer works on, and
// back: the one rule of every reader and writer of 8- and 16-bit channels.
#include <cstdint>

namespace texshift {

// The float of stored integer sample k of a channel whose largest value is
// `max` (255 or 65535): the float nearest to k / max.
inline float UnitValue(std::uint32_t k, double max) {
  return static_cast<float>(static_cast<double>(k) / max);
}

// The stored integer sample of value v in a channel whose largest value is
// `max` (255 or 65535, fitting T): v × max rounded to nearest, clamped to
// [0, max]; NaN gives 0. UnitValue's k comes back as k.
template <typename T>
T QuantiseSample(float v, double max) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return static_cast<T>(max);
  return static_cast<T>(static_cast<double>(v) * max + 0.5);
}

}  // namespace texshift
