// The example textures: smooth colour fields painted into a mesh's UV layout.
#include "example.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace texshift::example {
namespace {

// Smooth colour fields, one per texture. Frequencies stay at or below 6 per
// unit length so that an error of a few texels changes the colour only a little.
// `k` must be 0, 1 or 2.
std::array<float, 3> ColourField(int k, double x, double y, double z) {
  double c[3];
  if (k == 0) {
    c[0] = 0.5 + 0.5 * std::sin(3.0 * x + 1.0);
    c[1] = 0.5 + 0.5 * std::sin(4.0 * y);
    c[2] = 0.5 + 0.5 * std::cos(5.0 * z + x);
  } else if (k == 1) {
    c[0] = 0.5 + 0.5 * std::cos(2.0 * x + 3.0 * y);
    c[1] = 0.5 + 0.5 * std::sin(6.0 * z - 2.0 * y + 0.5);
    c[2] = 0.5 + 0.5 * std::sin(2.5 * x - 1.5 * z + 2.0);
  } else {
    c[0] = 0.5 + 0.5 * std::sin(4.0 * x) * std::cos(3.0 * y);
    c[1] = 0.5 + 0.5 * std::cos(5.0 * y + 2.0 * z);
    c[2] = 0.5 + 0.5 * std::sin(3.0 * x - 2.0 * y + 4.0 * z);
  }
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    // NaN fails both comparisons and ends up as 0.
    const double v = c[i] >= 0.0 ? (c[i] <= 1.0 ? c[i] : 1.0) : 0.0;
    out[i] = static_cast<float>(v);
  }
  return out;
}

// Pixel-space triangle of one face: texel (x, y) has its centre at (x, y).
// Barycentric i is A[i]·x + B[i]·y + C[i]; the box is the clamped bounding box.
struct UvTriangle {
  double A[3], B[3], C[3];
  double x0, x1;  // clamped column range, integral values
  int y0, y1;     // clamped row range
};

// Sets up face f for rasterisation on a W × H texture. Returns false when no
// texel centre lies in the face's bounding box, or the face is degenerate or
// has non-finite texcoords.
bool SetupTriangle(const ExampleMesh& mesh, std::size_t f, int W, int H, UvTriangle& tri) {
  double X[3], Y[3];
  for (int c = 0; c < 3; ++c) {
    const std::size_t t = static_cast<std::size_t>(mesh.FTC[3 * f + c]);
    X[c] = mesh.TC[2 * t] * W - 0.5;
    Y[c] = (1.0 - mesh.TC[2 * t + 1]) * H - 0.5;
    if (!std::isfinite(X[c]) || !std::isfinite(Y[c])) return false;
  }
  const double area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (!(std::abs(area) > 0.0) || !std::isfinite(area)) return false;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    tri.A[i] = (Y[j] - Y[k]) / area;
    tri.B[i] = (X[k] - X[j]) / area;
    tri.C[i] = (X[j] * Y[k] - X[k] * Y[j]) / area;
    if (!std::isfinite(tri.A[i]) || !std::isfinite(tri.B[i]) || !std::isfinite(tri.C[i])) return false;
  }
  // Clamp in double before converting, so that far-away texcoords stay harmless.
  const double xlo = std::max(0.0, std::ceil(std::min({X[0], X[1], X[2]})));
  const double xhi = std::min(W - 1.0, std::floor(std::max({X[0], X[1], X[2]})));
  const double ylo = std::max(0.0, std::ceil(std::min({Y[0], Y[1], Y[2]})));
  const double yhi = std::min(H - 1.0, std::floor(std::max({Y[0], Y[1], Y[2]})));
  if (xlo > xhi || ylo > yhi) return false;
  tri.x0 = xlo;
  tri.x1 = xhi;
  tri.y0 = static_cast<int>(ylo);
  tri.y1 = static_cast<int>(yhi);
  return true;
}

// Texel centres this close outside an edge (in barycentric units) still count
// as inside, so centres on shared edges are never missed by both faces.
constexpr double kInsideEps = 1e-9;

// Paints the rows [rowBegin, rowEnd] of face f's UV triangle into p.
void RasteriseRows(const ExampleMesh& mesh, std::size_t f, const UvTriangle& tri, int k,
                   int rowBegin, int rowEnd, Painting& p) {
  const double* P[3];
  for (int c = 0; c < 3; ++c) P[c] = &mesh.V[3 * static_cast<std::size_t>(mesh.F[3 * f + c])];
  const std::size_t W = static_cast<std::size_t>(p.width);
  for (int y = rowBegin; y <= rowEnd; ++y) {
    double cy[3];
    double xl = tri.x0, xr = tri.x1;
    bool empty = false;
    for (int i = 0; i < 3; ++i) {
      cy[i] = tri.B[i] * y + tri.C[i];
      // Where A[i]·x + cy[i] ≥ −eps along this row; a NaN bound leaves the range unchanged.
      if (tri.A[i] > 0.0) {
        xl = std::max(xl, (-kInsideEps - cy[i]) / tri.A[i]);
      } else if (tri.A[i] < 0.0) {
        xr = std::min(xr, (-kInsideEps - cy[i]) / tri.A[i]);
      } else if (!(cy[i] >= -kInsideEps)) {
        empty = true;
      }
    }
    if (empty) continue;
    const double xs = std::ceil(xl), xe = std::floor(xr);
    // xl ≥ x0 and xr ≤ x1 always hold, so when xs ≤ xe both lie inside the texture.
    if (!(xs <= xe)) continue;
    const int xBegin = static_cast<int>(xs), xEnd = static_cast<int>(xe);
    const std::size_t row = static_cast<std::size_t>(y) * W;
    for (int x = xBegin; x <= xEnd; ++x) {
      const double b0 = tri.A[0] * x + cy[0];
      const double b1 = tri.A[1] * x + cy[1];
      const double b2 = tri.A[2] * x + cy[2];
      if (!(b0 >= -kInsideEps && b1 >= -kInsideEps && b2 >= -kInsideEps)) continue;
      const double px = b0 * P[0][0] + b1 * P[1][0] + b2 * P[2][0];
      const double py = b0 * P[0][1] + b1 * P[1][1] + b2 * P[2][1];
      const double pz = b0 * P[0][2] + b1 * P[1][2] + b2 * P[2][2];
      const std::array<float, 3> col = ColourField(k, px, py, pz);
      const std::size_t idx = row + static_cast<std::size_t>(x);
      p.r[idx] = col[0];
      p.g[idx] = col[1];
      p.b[idx] = col[2];
      p.covered[idx] = 1;
    }
  }
}

}  // namespace

std::array<float, 3> SurfaceColour(int k, double x, double y, double z) {
  if (k < 0 || k > 2) throw std::invalid_argument("SurfaceColour: texture index must be 0, 1 or 2");
  return ColourField(k, x, y, z);
}

Painting PaintLayout(const ExampleMesh& mesh, int k, int width, int height) {
  if (k < 0 || k > 2) throw std::invalid_argument("PaintLayout: texture index must be 0, 1 or 2");
  if (width < 1 || height < 1) throw std::invalid_argument("PaintLayout: image size must be positive");
  CheckMesh(mesh);

  Painting p;
  p.width = width;
  p.height = height;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  p.r.assign(n, 0.0f);
  p.g.assign(n, 0.0f);
  p.b.assign(n, 0.0f);
  p.covered.assign(n, 0);

  // Faces are binned by bands of rows; each band is then painted by one thread,
  // so no texel is ever written by two threads. Within a band faces go in index
  // order, which keeps the result independent of the thread count.
  constexpr int kBandRows = 8;
  const int nBands = (height - 1) / kBandRows + 1;
  const std::size_t nF = mesh.F.size() / 3;
  if (nF > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("PaintLayout: too many faces");
  const long long nFaces = static_cast<long long>(nF);

  // Row range per face, {1, 0} when the face paints nothing.
  std::vector<int> rows(2 * nF);
#pragma omp parallel for schedule(static)
  for (long long f = 0; f < nFaces; ++f) {
    UvTriangle tri;
    const std::size_t fi = static_cast<std::size_t>(f);
    if (SetupTriangle(mesh, fi, width, height, tri)) {
      rows[2 * fi] = tri.y0;
      rows[2 * fi + 1] = tri.y1;
    } else {
      rows[2 * fi] = 1;
      rows[2 * fi + 1] = 0;
    }
  }

  std::vector<std::size_t> start(static_cast<std::size_t>(nBands) + 1, 0);
  for (std::size_t f = 0; f < nF; ++f) {
    if (rows[2 * f] > rows[2 * f + 1]) continue;
    for (int band = rows[2 * f] / kBandRows; band <= rows[2 * f + 1] / kBandRows; ++band) ++start[band + 1];
  }
  for (int band = 0; band < nBands; ++band) start[band + 1] += start[band];
  std::vector<int> bandFaces(start[nBands]);
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t f = 0; f < nF; ++f) {
      if (rows[2 * f] > rows[2 * f + 1]) continue;
      for (int band = rows[2 * f] / kBandRows; band <= rows[2 * f + 1] / kBandRows; ++band) {
        bandFaces[fill[band]++] = static_cast<int>(f);
      }
    }
  }

#pragma omp parallel for schedule(dynamic, 1)
  for (int band = 0; band < nBands; ++band) {
    const int bandBegin = band * kBandRows;
    const int bandEnd = std::min(height - 1, bandBegin + kBandRows - 1);
    for (std::size_t e = start[band]; e < start[band + 1]; ++e) {
      const std::size_t f = static_cast<std::size_t>(bandFaces[e]);
      UvTriangle tri;
      if (!SetupTriangle(mesh, f, width, height, tri)) continue;
      RasteriseRows(mesh, f, tri, k, std::max(bandBegin, tri.y0), std::min(bandEnd, tri.y1), p);
    }
  }
  return p;
}

Painting PaintTile(const ExampleMesh& mesh, int k, int tile, int width, int height) {
  ExampleMesh moved = mesh;
  const double du = (tile - 1001) % 10, dv = (tile - 1001) / 10;
  for (std::size_t t = 0; t < moved.TC.size(); t += 2) {
    moved.TC[t] -= du;
    moved.TC[t + 1] -= dv;
  }
  return PaintLayout(moved, k, width, height);
}

}  // namespace texshift::example
