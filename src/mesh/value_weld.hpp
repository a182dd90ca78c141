#pragma once
// Finding records of equal values: vertices at the same position, corners
// with the same position, normal and texture coordinate.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace texshift {

// Takes n records of k doubles each (row-major, n × k). Returns n
// ids: ids[i] is the index of the first record whose values all equal
// record i's (so ids[i] ≤ i, and ids[i] == i for the first of its kind).
// Values compare as numbers except that every NaN equals every NaN.
std::vector<std::int32_t> WeldEqualRecords(const double* values, std::size_t n, int k);

}  // namespace texshift
