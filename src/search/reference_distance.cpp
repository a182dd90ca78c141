/*
 * Turns a flat coordinate array into three parallel result arrays, filled in point order by
 * independent tree queries.
 */
#include "search/reference_distance.hpp"

#include <algorithm>
#include <limits>

namespace texshift {

void point_mesh_squared_distance(const ClosestPointTree& tree, const std::vector<double>& P,
                                 std::vector<double>& sqrD, std::vector<std::int32_t>& I,
                                 std::vector<double>& C) {
  // Integer division drops an incomplete last point: 7 values give n = 2.
  const std::size_t n = P.size() / 3;
  sqrD.resize(n);
  I.resize(n);
  C.resize(3 * n);
  for (std::size_t j = 0; j < n; ++j) {
    // The infinite bound rules out no face, however far the point lies.
    const ClosestPoint cp = QueryClosestPoint(tree, &P[3 * j], std::numeric_limits<double>::infinity());
    sqrD[j] = cp.sqrD;
    I[j] = cp.face;
    std::copy(cp.point, cp.point + 3, &C[3 * j]);
  }
}

}  // namespace texshift
