#pragma once
// The OBJ library's split of a quadrilateral into two triangles, shared by
// the readers that must reproduce it exactly.
#include <cstddef>

namespace texshift {

// Whether the OBJ library splits the quadrilateral of vertices a, b, c, d
// (in corner order; x, y, z each, the library's single-precision values)
// along its diagonal a–c, giving triangles (a, b, c) and (a, c, d); otherwise
// it splits along b–d, giving (a, b, d) and (b, c, d). The library takes the
// shorter diagonal, measured in single precision; a tie or a NaN picks b–d.
inline bool SplitsAlongAC(const float* a, const float* b, const float* c, const float* d) {
  const float acx = c[0] - a[0], acy = c[1] - a[1], acz = c[2] - a[2];
  const float bdx = d[0] - b[0], bdy = d[1] - b[1], bdz = d[2] - b[2];
  const float ac = acx * acx + acy * acy + acz * acz;
  const float bd = bdx * bdx + bdy * bdy + bdz * bdz;
  return ac < bd;
}

}  // namespace texshift
