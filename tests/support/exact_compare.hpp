#pragma once
#include <cstring>

namespace texshift::testing {

// Both bit patterns equal, NaN included.
inline bool SameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

}  // namespace texshift::testing
