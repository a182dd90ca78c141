#include "sampling/mersenne_twister.hpp"

#include <algorithm>

namespace texshift {
namespace {

constexpr int kN = MersenneTwister::kWords;
constexpr int kM = 397;
constexpr std::uint32_t kUpper = 0x80000000u, kLower = 0x7fffffffu, kMatrix = 0x9908b0dfu;

inline std::uint32_t Twist(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const std::uint32_t y = (a & kUpper) | (b & kLower);
  return c ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
}

// Replaces all 624 state words by the next ones. The three loops are the
// recurrence split where its operands wrap around; in each, word i depends
// only on words at least 227 places away, so each loop runs in vectors.
void Refresh(std::uint32_t* x) {
  for (int i = 0; i < kN - kM; ++i) x[i] = Twist(x[i], x[i + 1], x[i + kM]);
  for (int i = kN - kM; i < kN - 1; ++i) x[i] = Twist(x[i], x[i + 1], x[i + kM - kN]);
  x[kN - 1] = Twist(x[kN - 1], x[0], x[kM - 1]);
}

inline std::uint32_t Temper(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

}  // namespace

void SeedMersenneTwister(MersenneTwister& mt, std::uint32_t seed) {
  mt.state[0] = seed;
  for (int i = 1; i < kN; ++i) {
    const std::uint32_t prev = mt.state[i - 1];
    mt.state[i] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<std::uint32_t>(i);
  }
  mt.next = kN;
}

void DrawMersenneTwister(MersenneTwister& mt, std::uint32_t* out, std::size_t n) {
  while (n > 0) {
    if (mt.next == kN) {
      Refresh(mt.state);
      mt.next = 0;
    }
    const std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(kN - mt.next));
    const std::uint32_t* from = mt.state + mt.next;
    for (std::size_t i = 0; i < take; ++i) out[i] = Temper(from[i]);
    mt.next += static_cast<int>(take);
    out += take;
    n -= take;
  }
}

void SkipMersenneTwister(MersenneTwister& mt, std::uint64_t n) {
  while (n > 0) {
    if (mt.next == kN) {
      Refresh(mt.state);
      mt.next = 0;
    }
    const std::uint64_t take = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(kN - mt.next));
    mt.next += static_cast<int>(take);
    n -= take;
  }
}

}  // namespace texshift
