#include "mesh/node_transform.hpp"

#include <cmath>

namespace texshift {

NodeMatrix IdentityMatrix() {
  NodeMatrix m{};
  m[0] = m[5] = m[10] = m[15] = 1.0;
  return m;
}

bool IsIdentity(const NodeMatrix& m) { return m == IdentityMatrix(); }

NodeMatrix Multiply(const NodeMatrix& a, const NodeMatrix& b) {
  NodeMatrix r{};
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a[4 * k + row] * b[4 * col + k];
      r[4 * col + row] = sum;
    }
  }
  return r;
}

NodeMatrix TrsMatrix(const double* t, const double* q, const double* s) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  // Rotation matrix of the quaternion, row-major.
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                       2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                       2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  NodeMatrix m = IdentityMatrix();
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) m[4 * col + row] = r[3 * row + col] * s[col];
  }
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  return m;
}

void TransformPoint(const NodeMatrix& m, const double* p, double* out) {
  for (int row = 0; row < 3; ++row) {
    out[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
  }
}

void NormalMatrix(const NodeMatrix& m, double* out) {
  // a(r, c) is the upper 3 × 3's entry at row r, column c.
  const auto a = [&](int r, int c) { return m[4 * c + r]; };
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      out[3 * r + c] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
    }
  }
  // The cofactors over the determinant are the inverse transpose; only the
  // determinant's sign matters for a direction (a mirror turns normals round).
  const double det = a(0, 0) * out[0] + a(0, 1) * out[1] + a(0, 2) * out[2];
  if (det < 0.0) {
    for (int k = 0; k < 9; ++k) out[k] = -out[k];
  }
}

void TransformNormal(const double* normalMatrix, const double* n, double* out) {
  for (int row = 0; row < 3; ++row) {
    out[row] = normalMatrix[3 * row] * n[0] + normalMatrix[3 * row + 1] * n[1] + normalMatrix[3 * row + 2] * n[2];
  }
  const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  if (length > 0.0 && std::isfinite(length)) {
    for (int k = 0; k < 3; ++k) out[k] /= length;
  }
}

bool Mirrors(const NodeMatrix& m) {
  const auto a = [&](int row, int col) { return m[static_cast<std::size_t>(4 * col + row)]; };
  const double det = a(0, 0) * (a(1, 1) * a(2, 2) - a(2, 1) * a(1, 2)) -
                     a(0, 1) * (a(1, 0) * a(2, 2) - a(2, 0) * a(1, 2)) +
                     a(0, 2) * (a(1, 0) * a(2, 1) - a(2, 0) * a(1, 1));
  return det < 0.0;
}

// Tangents lie in the surface, so they move with it by the matrix itself
// (normals, across it, take the inverse transpose). A mirroring matrix turns
// the bitangent that sign × cross(normal, tangent) builds the other way, so
// the sign flips to keep the bitangent where the matrix takes it.
void TransformTangent(const NodeMatrix& m, bool mirrors, const double* t, double* out) {
  for (std::size_t r = 0; r < 3; ++r) out[r] = m[r] * t[0] + m[4 + r] * t[1] + m[8 + r] * t[2];
  out[3] = mirrors ? -t[3] : t[3];
}

VertexTransform MakeVertexTransform(const NodeMatrix& world) {
  VertexTransform t;
  t.world = world;
  t.identity = IsIdentity(world);
  NormalMatrix(world, t.normalMatrix);
  t.mirrors = Mirrors(world);
  return t;
}

void AppendPoint(const VertexTransform& t, const double* p, std::vector<double>& out) {
  double mapped[3] = {p[0], p[1], p[2]};
  if (!t.identity) TransformPoint(t.world, p, mapped);
  out.insert(out.end(), mapped, mapped + 3);
}

void AppendNormal(const VertexTransform& t, const double* n, std::vector<double>& out) {
  double mapped[3] = {n[0], n[1], n[2]};
  if (!t.identity) TransformNormal(t.normalMatrix, n, mapped);
  out.insert(out.end(), mapped, mapped + 3);
}

void AppendTangent(const VertexTransform& t, const double* tangent, std::vector<double>& out) {
  double mapped[4] = {tangent[0], tangent[1], tangent[2], tangent[3]};
  if (!t.identity) TransformTangent(t.world, t.mirrors, tangent, mapped);
  out.insert(out.end(), mapped, mapped + 4);
}

}  // namespace texshift
