#pragma once
// The sampling method's last step: the sums and counts that samples left on
// single texels spread over each texel's 3 × 3 block, then made means.
#include <cstddef>
#include <cstdint>

namespace texshift {

// Spreads each of the `count` planes (W × H floats each, row-major, W, H ≥
// 1) over the 3 × 3 block of every texel, limited to the plane: a separable
// pass of three taps along rows, then along columns. Then the first count − 1
// planes become means: divided, texel by texel, by the last plane (the
// counts) where it exceeds 0.001 (compared in double). Runs on the OpenMP
// team, threads owning disjoint bands of rows. Throws std::bad_alloc (the
// threads' row buffers, made before the team starts).
void SpreadAndAverage(float* const* planes, std::size_t count, std::int32_t W, std::int32_t H);

}  // namespace texshift
