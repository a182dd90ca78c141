#pragma once
#include <array>
#include <cstdint>
#include <cstring>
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

// The bits of the target u of a sample that carries no colour (its closest
// source point lies beyond the run's distance limit): a NaN whose payload no
// arithmetic produces (an operation yields the default NaN, or passes on a
// NaN operand, and the meshes' numbers come from text that cannot spell
// one), so no other sample is taken for it.
constexpr std::uint64_t kUnmatchedBits = 0x7ff800000000d157u;

// A target UV marking a sample that carries no colour: the splat adds nothing for it.
inline UVSample UnmatchedSample() {
  UVSample s;
  std::memcpy(&s.u, &kUnmatchedBits, sizeof s.u);
  s.v = s.u;
  return s;
}

// Whether target UV `s` is UnmatchedSample().
inline bool IsUnmatched(const UVSample& s) {
  std::uint64_t bits;
  std::memcpy(&bits, &s.u, sizeof bits);
  return bits == kUnmatchedBits;
}

// Number of sampling batches: every target face receives one sample per batch.
constexpr int kBatchCount = 128;

// A list of samples, contiguous.
using UVList = std::vector<UVSample, HugePageAllocator<UVSample>>;

// One list of samples per batch; entry j of list b belongs to target face j.
using UVBatches = std::array<UVList, kBatchCount>;

}  // namespace texshift
