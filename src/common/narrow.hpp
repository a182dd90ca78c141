#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

namespace texshift {

// Rounds a double to the nearest float as IEEE 754 does (overflow to the
// infinity of its sign, NaN stays NaN), without the undefined behaviour C++
// gives a conversion of a value outside float's range.
inline float NarrowToFloat(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::fabs(d) <= kMax) return static_cast<float>(d);  // the common case
  // Values from here on round to infinity; below it they round to at most FLT_MAX.
  constexpr double kOverflow = kMax + 0x1p103;
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (d > 0.0) return std::numeric_limits<float>::max();
  return -std::numeric_limits<float>::max();
}

// Truncates toward zero into a signed 32-bit integer; NaN and values whose
// truncation does not fit give 0 (converting them directly is undefined).
inline std::int32_t TruncateToInt32(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return 0;
  return static_cast<std::int32_t>(d);
}

}  // namespace texshift
