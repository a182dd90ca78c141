#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <ImfRgba.h>

namespace texshift {

// The float of half `h`, bit for bit as the Half library widens it (exact;
// infinities and NaN payloads kept), without its 256 KiB table: for the
// transfer's scattered reads of input planes held as halves.
inline float HalfToFloat(half h) {
  const std::uint32_t bits = h.bits();
  const std::uint32_t sign = (bits & 0x8000u) << 16, exponent = (bits >> 10) & 0x1fu, mantissa = bits & 0x3ffu;
  std::uint32_t out;
  if (exponent == 0) {
    // Zero or subnormal: mantissa × 2^-24, exact in float.
    const float magnitude = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
    std::memcpy(&out, &magnitude, sizeof out);
    out |= sign;
  } else if (exponent == 31) {
    out = sign | 0x7f800000u | (mantissa << 13);
  } else {
    out = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  }
  float value;
  std::memcpy(&value, &out, sizeof value);
  return value;
}

// Whether the processor converts halves (F16C, with AVX2), for callers that
// pick a wide path once; false off x86.
bool ProcessorWidensHalves();

// Replaces each of the n floats at `values` by the half value the EXR
// library's reader makes of a 32-bit float channel read as half
// (Imf::floatToHalf: finite values beyond ±65504 become infinities, the
// others round to the nearest half, ties to even), widened back to float.
// Bit for bit as that scalar conversion, NaN payloads included; eight
// values at a time where the processor converts halves (F16C).
void RoundThroughHalf(float* values, std::size_t n);

// Fills out[0 .. n) with the half values the EXR library's reader makes of
// in[0 .. n) for a 32-bit float channel read as half (as RoundThroughHalf
// rounds them, NaN payloads included), bit for bit; eight values at a time
// where the processor converts halves.
void FloatsToHalves(const float* in, half* out, std::size_t n);

// Fills n pixels of `out`: r, g, b = half(r[i]), half(g[i]), half(b[i])
// (the Half library's rounding, to nearest, ties to even), and a = 1 where
// weight[i] > 0.001 (compared in double), else 0. Bit for bit as the scalar
// conversion; eight pixels at a time where the processor converts halves.
void PackRgba(const float* r, const float* g, const float* b, const float* weight, Imf::Rgba* out,
              std::size_t n);

}  // namespace texshift
