#pragma once
#include <array>
#include <vector>

namespace texshift {

// One position in a UV layout; lists of them are contiguous, 16 bytes each.
struct UVSample {
  double u = 0.0;
  double v = 0.0;
};
static_assert(sizeof(UVSample) == 16, "UV lists are read as packed (u, v) pairs");

// Number of sampling batches: every target face receives one sample per batch.
constexpr int kBatchCount = 128;

// One list of samples per batch; entry j of list b belongs to target face j.
using UVBatches = std::array<std::vector<UVSample>, kBatchCount>;

}  // namespace texshift
