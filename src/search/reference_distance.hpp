#pragma once
// The plain distance query: one exact tree query per point, nothing shared
// between points. The reference the searches of both methods are checked
// against (tests and the bench call it): every fast path must give, point by
// point, exactly what it gives.
#include <cstdint>
#include <vector>

#include "search/closest_point.hpp"

namespace texshift {

// Query points P (n × 3, row-major) against the tree's mesh: fills sqrD (n),
// I (n, face indices) and C (n × 3, closest points), each resized here. Runs
// on the calling thread.
void point_mesh_squared_distance(const ClosestPointTree& tree, const std::vector<double>& P,
                                 std::vector<double>& sqrD, std::vector<std::int32_t>& I,
                                 std::vector<double>& C);

}  // namespace texshift
