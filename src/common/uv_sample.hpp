#pragma once
#include <array>
#include <vector>

#include "common/huge_page_allocator.hpp"

namespace texshift {

// One position in a UV layout; lists of them are contiguous, 16 bytes each.
// Trivial on purpose: sizing a list of them writes nothing (UVSample{} is zero).
struct UVSample {
  double u;
  double v;
};
static_assert(sizeof(UVSample) == 16, "UV lists are read as packed (u, v) pairs");

// Number of sampling batches: every target face receives one sample per batch.
constexpr int kBatchCount = 128;

// A list of samples, contiguous.
using UVList = std::vector<UVSample, HugePageAllocator<UVSample>>;

// One list of samples per batch; entry j of list b belongs to target face j.
using UVBatches = std::array<UVList, kBatchCount>;

}  // namespace texshift
