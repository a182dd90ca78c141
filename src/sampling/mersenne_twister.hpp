#pragma once
#include <cstddef>
#include <cstdint>

namespace texshift {

// The 32-bit Mersenne Twister (MT19937) with the standard single-value
// seeding: the same outputs as std::mt19937, made a block at a time. The
// state is refreshed 624 words at once and tempered in tight loops that the
// compiler vectorises; std::mt19937 hands out one word per call.
struct MersenneTwister {
  static constexpr int kWords = 624;
  std::uint32_t state[kWords];
  int next = kWords;  // index of the next state word to temper and hand out
};

// Seeds `mt` as std::mt19937(seed) is seeded.
void SeedMersenneTwister(MersenneTwister& mt, std::uint32_t seed);

// Fills out[0 .. n-1] with the engine's next n outputs, in order.
void DrawMersenneTwister(MersenneTwister& mt, std::uint32_t* out, std::size_t n);

// Moves the engine past its next n outputs without making them: the state as
// after DrawMersenneTwister of n values.
void SkipMersenneTwister(MersenneTwister& mt, std::uint64_t n);

}  // namespace texshift
