#pragma once
#include <array>
#include <vector>

namespace texshift {

// A node's transform in a scene file: a 4 × 4 matrix, column-major (m[4 * col
// + row]), its last row 0 0 0 1 for the affine transforms scene files hold.
using NodeMatrix = std::array<double, 16>;

// The identity.
NodeMatrix IdentityMatrix();

// Whether `m` is exactly the identity (so points can be copied untouched,
// keeping their bits).
bool IsIdentity(const NodeMatrix& m);

// a × b: b applied first, then a.
NodeMatrix Multiply(const NodeMatrix& a, const NodeMatrix& b);

// The matrix of a translation t (3), then rotation by the unit quaternion
// q (x, y, z, w), then scale s (3) applied first: T × R × S.
NodeMatrix TrsMatrix(const double* t, const double* q, const double* s);

// Point p (3) mapped by `m`, written to out (3).
void TransformPoint(const NodeMatrix& m, const double* p, double* out);

// The inverse transpose of m's upper 3 × 3 up to a positive factor (row-major
// 3 × 3 in `out`), what normals are mapped with before they are scaled to
// unit length; defined even for a singular m.
void NormalMatrix(const NodeMatrix& m, double* out);

// Normal n (3) mapped by a NormalMatrix result and scaled to unit length
// (left as mapped when its length is 0 or not finite), written to out (3).
void TransformNormal(const double* normalMatrix, const double* n, double* out);

// Whether m's upper 3 × 3 has a negative determinant (m mirrors space).
bool Mirrors(const NodeMatrix& m);

// Tangent t (x, y, z and bitangent sign w) mapped by `m`: the direction by
// m's upper 3 × 3, not normalised, and w negated when `mirrors`
// (Mirrors(m)); written to out (4).
void TransformTangent(const NodeMatrix& m, bool mirrors, const double* t, double* out);

// A node's transform made ready to map many vertices with: the matrix,
// whether it is exactly the identity, its NormalMatrix and whether it
// Mirrors.
struct VertexTransform {
  NodeMatrix world;
  bool identity = true;
  double normalMatrix[9] = {};
  bool mirrors = false;
};

// The VertexTransform of `world`.
VertexTransform MakeVertexTransform(const NodeMatrix& world);

// Appends point p (3) mapped by t's matrix (copied untouched, bits and all,
// when it is the identity) to `out` (+3 values).
void AppendPoint(const VertexTransform& t, const double* p, std::vector<double>& out);

// Appends normal n (3) mapped as TransformNormal does (copied untouched when
// t is the identity) to `out` (+3 values).
void AppendNormal(const VertexTransform& t, const double* n, std::vector<double>& out);

// Appends tangent tangent (4: x, y, z and bitangent sign w) mapped as
// TransformTangent does (copied untouched when t is the identity) to `out`
// (+4 values).
void AppendTangent(const VertexTransform& t, const double* tangent, std::vector<double>& out);

}  // namespace texshift
