#include "mesh/value_weld.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace texshift {
namespace {

// The bits two values share when they are equal: +0 for -0, one NaN for
// every NaN, so that equality of bits is equality of values.
std::uint64_t CanonicalBits(double v) {
  if (v == 0.0) v = 0.0;
  if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

}  // namespace

std::vector<std::int32_t> WeldEqualRecords(const double* values, std::size_t n, int k) {
  const std::size_t K = static_cast<std::size_t>(k);
  std::vector<std::uint64_t> bits(n * K);
  for (std::size_t i = 0; i < n * K; ++i) bits[i] = CanonicalBits(values[i]);
  // Sorting by the bits, then by index, puts every run of equal records
  // together with its first record at the head of the run.
  std::vector<std::int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  const auto less = [&](std::int32_t a, std::int32_t b) {
    const std::uint64_t* x = &bits[static_cast<std::size_t>(a) * K];
    const std::uint64_t* y = &bits[static_cast<std::size_t>(b) * K];
    for (std::size_t j = 0; j < K; ++j) {
      if (x[j] != y[j]) return x[j] < y[j];
    }
    return a < b;
  };
  std::sort(order.begin(), order.end(), less);
  std::vector<std::int32_t> ids(n);
  for (std::size_t s = 0; s < n;) {
    std::size_t e = s + 1;
    const std::uint64_t* head = &bits[static_cast<std::size_t>(order[s]) * K];
    while (e < n && std::equal(head, head + K, &bits[static_cast<std::size_t>(order[e]) * K])) ++e;
    for (std::size_t j = s; j < e; ++j) ids[static_cast<std::size_t>(order[j])] = order[s];
    s = e;
  }
  return ids;
}

}  // namespace texshift
