#include "sampling/box_spread.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <omp.h>

namespace texshift {
namespace {

// In place along one row: out[x] = in[x - 1] + in[x] + in[x + 1], with indices
// held inside the row. This is how a 3-wide block, limited to the texture,
// spreads the sums that landed on each texel. `tmp` holds W floats.
void BoxRow(float* row, std::int32_t W, float* tmp) {
  std::copy(row, row + W, tmp);
  if (W == 1) {
    row[0] = tmp[0] + tmp[0] + tmp[0];
    return;
  }
  row[0] = tmp[0] + tmp[0] + tmp[1];
  for (std::int32_t x = 1; x < W - 1; ++x) row[x] = tmp[x - 1] + tmp[x] + tmp[x + 1];
  row[W - 1] = tmp[W - 2] + tmp[W - 1] + tmp[W - 1];
}

// Rows [begin, end) of one thread.
struct Band {
  std::int32_t begin, end;
};

// The column pass of one plane over the band: each row becomes the sum of
// itself and its neighbours, with the rows beside the band taken as they
// were before any thread's column pass (`above`, `below`) and the edge row
// repeating itself beyond the plane's top and bottom. `prev` and `cur` hold
// W floats each.
void BoxColumns(float* plane, std::int32_t W, std::int32_t H, Band band, const float* above, const float* below,
                float* prev, float* cur) {
  float* first = plane + static_cast<std::size_t>(band.begin) * W;
  std::copy_n(band.begin > 0 ? above : first, W, prev);
  std::copy_n(first, W, cur);
  for (std::int32_t y = band.begin; y < band.end; ++y) {
    float* row = plane + static_cast<std::size_t>(y) * W;
    const float* next = y + 1 < band.end ? row + W : (y + 1 < H ? below : cur);
    for (std::int32_t x = 0; x < W; ++x) row[x] = prev[x] + cur[x] + next[x];
    std::swap(prev, cur);
    if (y + 1 < band.end) std::copy_n(row + W, W, cur);
  }
}

}  // namespace

void SpreadAndAverage(float* const* planes, std::size_t count, std::int32_t W, std::int32_t H) {
  const std::size_t P = count;
  const float* counts = planes[P - 1];
  const int maxThreads = omp_get_max_threads();
  // Per-thread buffers, allocated here so the parallel region never allocates:
  // a scratch row, per plane the rows just above and below the band, and a
  // rolling pair of rows for the column pass.
  const std::size_t perThread = static_cast<std::size_t>(W) * (3 + 2 * P);
  std::vector<float> buffers(perThread * static_cast<std::size_t>(maxThreads));

#pragma omp parallel num_threads(maxThreads)
  {
    const int threads = omp_get_num_threads();
    const int t = omp_get_thread_num();
    const Band band = {static_cast<std::int32_t>(std::int64_t{H} * t / threads),
                       static_cast<std::int32_t>(std::int64_t{H} * (t + 1) / threads)};
    float* tmp = buffers.data() + perThread * static_cast<std::size_t>(t);
    float* above = tmp + W;
    float* below = above + static_cast<std::size_t>(W) * P;
    float* prev = below + static_cast<std::size_t>(W) * P;
    float* cur = prev + W;

    for (std::size_t p = 0; p < P; ++p) {
      for (std::int32_t y = band.begin; y < band.end; ++y) BoxRow(planes[p] + static_cast<std::size_t>(y) * W, W, tmp);
    }
#pragma omp barrier
    // The neighbours' rows next to the band, as they are before anyone's
    // column pass changes them.
    const bool hasBand = band.begin < band.end;
    if (hasBand) {
      for (std::size_t p = 0; p < P; ++p) {
        if (band.begin > 0) std::copy_n(planes[p] + static_cast<std::size_t>(band.begin - 1) * W, W, above + p * W);
        if (band.end < H) std::copy_n(planes[p] + static_cast<std::size_t>(band.end) * W, W, below + p * W);
      }
    }
#pragma omp barrier
    if (hasBand) {
      for (std::size_t p = 0; p < P; ++p) BoxColumns(planes[p], W, H, band, above + p * W, below + p * W, prev, cur);
      const std::size_t from = static_cast<std::size_t>(band.begin) * W;
      const std::size_t to = static_cast<std::size_t>(band.end) * W;
      for (std::size_t p = 0; p + 1 < P; ++p) {
        float* plane = planes[p];
        for (std::size_t i = from; i < to; ++i) {
          plane[i] = static_cast<double>(counts[i]) > 0.001 ? plane[i] / counts[i] : plane[i];
        }
      }
    }
  }
}

}  // namespace texshift
