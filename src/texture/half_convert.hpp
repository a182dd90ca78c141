#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <ImfRgba.h>

namespace texshift {

// The float of half `h`, bit for bit as the Half library widens it (exact;
// infinities and NaN payloads kept), without its 256 KiB table: for the
// transfer's scattered reads of input planes held as halves. No branches:
// the planes' values are of every kind, and a mispredicted branch costs more
// than working out both forms.
inline float HalfToFloat(half h) {
  const std::uint32_t bits = h.bits();
  // Exponent and mantissa moved to float's places, the exponent rebiased
  // from 15 to 127.
  const std::uint32_t magnitude = (bits & 0x7fffu) << 13;
  const std::uint32_t exponent = magnitude & 0x0f800000u;
  std::uint32_t out = magnitude + (112u << 23);
  // Infinities and NaNs: the top exponent again, payloads as they are.
  out += (0u - static_cast<std::uint32_t>(exponent == 0x0f800000u)) & (112u << 23);
  // Zero and subnormals: (1 + mantissa / 1024) × 2^-14 less 2^-14, which is
  // mantissa × 2^-24, exact in float.
  float tiny;
  const std::uint32_t tinyBits = magnitude + (113u << 23);
  std::memcpy(&tiny, &tinyBits, sizeof tiny);
  tiny -= 0x1p-14f;
  std::uint32_t tinyOut;
  std::memcpy(&tinyOut, &tiny, sizeof tinyOut);
  const std::uint32_t isTiny = 0u - static_cast<std::uint32_t>(exponent == 0);
  out = (out & ~isTiny) | (tinyOut & isTiny);
  out |= (bits & 0x8000u) << 16;
  float value;
  std::memcpy(&value, &out, sizeof value);
  return value;
}

// Replaces each of the n floats at `values` by the half value the EXR
// library's reader makes of a 32-bit float channel read as half
// (Imf::floatToHalf: finite values beyond ±65504 become infinities, the
// others round to the nearest half, ties to even), widened back to float.
// Bit for bit as that scalar conversion, NaN payloads included; eight
// values at a time where the processor converts halves (F16C).
void RoundThroughHalf(float* values, std::size_t n);

// Fills n pixels of `out`: r, g, b = half(r[i]), half(g[i]), half(b[i])
// (the Half library's rounding, to nearest, ties to even), and a = 1 where
// weight[i] > 0.001 (compared in double), else 0. Bit for bit as the scalar
// conversion; eight pixels at a time where the processor converts halves.
void PackRgba(const float* r, const float* g, const float* b, const float* weight, Imf::Rgba* out,
              std::size_t n);

}  // namespace texshift
