#pragma once
#include <cstddef>

#include <ImfRgba.h>

namespace texshift {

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
