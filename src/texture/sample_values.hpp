#pragma once
// How stored integer samples become the floats a transfer works on, and
// back: the one rule of every reader and writer of 8- and 16-bit channels,
// and the sRGB transfer functions of colour maps, whose 8- and 16-bit colour
// channels are held in linear light between reading and writing.
#include <cmath>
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

// The sRGB transfer functions, piecewise: an encoded value e in [0, 1] to
// linear light, and linear light l in [0, 1] to its encoded value. They
// undo each other closely enough that every 8- and 16-bit level comes back
// through LinearValue and QuantiseLinearSample.
inline double SrgbToLinear(double e) {
  return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}
inline double LinearToSrgb(double l) {
  return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

// The linear-light float of stored sRGB sample k of a channel whose largest
// value is `max` (255 or 65535): the float nearest to the decoded k / max.
inline float LinearValue(std::uint32_t k, double max) {
  return static_cast<float>(SrgbToLinear(static_cast<double>(k) / max));
}

// The stored sRGB sample of linear-light value v, by QuantiseSample's rule
// applied to its encoded value: rounded to nearest, clamped to [0, max]; NaN
// gives 0. LinearValue's k comes back as k.
template <typename T>
T QuantiseLinearSample(float v, double max) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return static_cast<T>(max);
  return static_cast<T>(LinearToSrgb(static_cast<double>(v)) * max + 0.5);
}

// Whether data channel c of an image of `channels` plain channels (1 grey,
// 2 grey + alpha, 3 RGB, 4 RGBA) is its alpha, which a colour map keeps
// linear as stored.
inline bool IsAlphaChannel(int channels, int c) { return (channels == 2 && c == 1) || (channels == 4 && c == 3); }

}  // namespace texshift
