// Example generator: bumpy torus meshes in two UV layouts, smooth colour
// fields painted into those layouts, and writers for OBJ and EXR files.
#include "example.hpp"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgba.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace texshift::example {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMajorRadius = 1.0;
constexpr double kMinorRadius = 0.35;
constexpr double kBumpAmplitude = 0.08;

// Margin of the UV layouts to the border of [0,1]² and the gap between charts.
constexpr double kMargin = 0.01;
constexpr double kGutter = 0.02;

// Point on the bumpy torus at grid parameters s, t ∈ [0, 1): s runs around the
// main ring, t around the tube. The parameterisation is periodic in both, so
// the wrap-around vertices coincide exactly with the first row and column.
void TorusPoint(double s, double t, double* p) {
  const double a = 2.0 * kPi * s;
  const double b = 2.0 * kPi * t;
  const double r = kMinorRadius * (1.0 + kBumpAmplitude * std::sin(5.0 * a) * std::cos(3.0 * b));
  const double ring = kMajorRadius + r * std::cos(b);
  p[0] = ring * std::cos(a);
  p[1] = ring * std::sin(a);
  p[2] = r * std::sin(b);
}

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

// Checks that the flat arrays have whole rows and every index is in range.
void CheckMesh(const ExampleMesh& mesh) {
  if (mesh.V.size() % 3 != 0 || mesh.F.size() % 3 != 0 || mesh.TC.size() % 2 != 0 ||
      mesh.FTC.size() != mesh.F.size()) {
    throw std::invalid_argument("example mesh: array sizes are inconsistent");
  }
  const std::size_t nV = mesh.V.size() / 3;
  const std::size_t nTC = mesh.TC.size() / 2;
  if (nV > static_cast<std::size_t>(INT_MAX) || nTC > static_cast<std::size_t>(INT_MAX)) {
    throw std::invalid_argument("example mesh: too many vertices or texcoords");
  }
  for (std::size_t i = 0; i < mesh.F.size(); ++i) {
    if (mesh.F[i] < 0 || static_cast<std::size_t>(mesh.F[i]) >= nV) {
      throw std::invalid_argument("example mesh: vertex index out of range");
    }
    if (mesh.FTC[i] < 0 || static_cast<std::size_t>(mesh.FTC[i]) >= nTC) {
      throw std::invalid_argument("example mesh: texcoord index out of range");
    }
  }
}

// Buffered writer on a C stream; keeps the first error and reports it on Finish.
struct TextOut {
  std::FILE* file = nullptr;
  std::string path;
  std::vector<char> buf;
  std::size_t used = 0;
  bool failed = false;
  int err = 0;

  void Flush() {
    if (used > 0 && !failed && std::fwrite(buf.data(), 1, used, file) != used) {
      failed = true;
      err = errno;
    }
    used = 0;
  }
  // Makes room for at least `n` more bytes.
  char* Reserve(std::size_t n) {
    if (buf.size() - used < n) Flush();
    return buf.data() + used;
  }
  void Put(const char* s) {
    const std::size_t n = std::strlen(s);
    char* p = Reserve(n);
    std::memcpy(p, s, n);
    used += n;
  }
  void Char(char c) {
    *Reserve(1) = c;
    ++used;
  }
  void Int(long long v) {
    char* p = Reserve(32);
    used = static_cast<std::size_t>(std::to_chars(p, p + 32, v).ptr - buf.data());
  }
  // Shortest text that reads back to the same double.
  void Double(double v) {
    char* p = Reserve(64);
    const auto res = std::to_chars(p, p + 64, v);
    used = static_cast<std::size_t>(res.ptr - buf.data());
  }
  // `decimals` digits after the point, as modelling tools write numbers.
  void Fixed(double v, int decimals) {
    char* p = Reserve(400);
    const auto res = std::to_chars(p, p + 400, v, std::chars_format::fixed, decimals);
    used = static_cast<std::size_t>(res.ptr - buf.data());
  }
};

// Area-weighted vertex normals of the mesh (nV × 3), unit length where defined.
std::vector<double> VertexNormals(const ExampleMesh& mesh) {
  std::vector<double> N(mesh.V.size(), 0.0);
  for (std::size_t f = 0; f < mesh.F.size(); f += 3) {
    const double* a = &mesh.V[3 * static_cast<std::size_t>(mesh.F[f])];
    const double* b = &mesh.V[3 * static_cast<std::size_t>(mesh.F[f + 1])];
    const double* c = &mesh.V[3 * static_cast<std::size_t>(mesh.F[f + 2])];
    const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double g[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {e[1] * g[2] - e[2] * g[1], e[2] * g[0] - e[0] * g[2], e[0] * g[1] - e[1] * g[0]};
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 3; ++d) N[3 * static_cast<std::size_t>(mesh.F[f + k]) + d] += n[d];
    }
  }
  for (std::size_t v = 0; v < N.size(); v += 3) {
    const double len = std::sqrt(N[v] * N[v] + N[v + 1] * N[v + 1] + N[v + 2] * N[v + 2]);
    if (len > 0.0) {
      for (int d = 0; d < 3; ++d) N[v + d] /= len;
    }
  }
  return N;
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

namespace {

// How the Charts layout cuts the torus grid: chart c = (s ≥ ½) + 2·(t ≥ ½)
// spans columns [i0[c & 1], i1[c & 1]] and rows [j0[c >> 1], j1[c >> 1]];
// its texcoords start at base[c]. Every chart keeps at least one quad.
struct ChartCut {
  int iHalf = 0, jHalf = 0;
  int i0[2] = {}, i1[2] = {}, j0[2] = {}, j1[2] = {};
  int base[4] = {};
};

ChartCut CutCharts(int segU, int segV) {
  ChartCut cut;
  cut.iHalf = segU / 2;
  cut.jHalf = segV / 2;
  cut.i0[1] = cut.i1[0] = cut.iHalf;
  cut.i1[1] = segU;
  cut.j0[1] = cut.j1[0] = cut.jHalf;
  cut.j1[1] = segV;
  int total = 0;
  for (int c = 0; c < 4; ++c) {
    cut.base[c] = total;
    total += (cut.i1[c & 1] - cut.i0[c & 1] + 1) * (cut.j1[c >> 1] - cut.j0[c >> 1] + 1);
  }
  return cut;
}

void TorusPositions(int segU, int segV, ExampleMesh& mesh) {
  mesh.V.resize(3 * static_cast<std::size_t>(segU) * static_cast<std::size_t>(segV));
#pragma omp parallel for schedule(static)
  for (int j = 0; j < segV; ++j) {
    for (int i = 0; i < segU; ++i) {
      const std::size_t v = static_cast<std::size_t>(j) * segU + i;
      TorusPoint(static_cast<double>(i) / segU, static_cast<double>(j) / segV, &mesh.V[3 * v]);
    }
  }
}

// One chart: (s, t) scaled into the square with a margin; the seam column
// s = 1 and row t = 1 get their own texcoords.
void GridTexcoords(int segU, int segV, ExampleMesh& mesh) {
  const std::size_t nU = static_cast<std::size_t>(segU) + 1;
  mesh.TC.resize(2 * nU * (static_cast<std::size_t>(segV) + 1));
  for (int j = 0; j <= segV; ++j) {
    for (int i = 0; i <= segU; ++i) {
      const std::size_t t = static_cast<std::size_t>(j) * nU + i;
      mesh.TC[2 * t] = kMargin + (1.0 - 2.0 * kMargin) * (static_cast<double>(i) / segU);
      mesh.TC[2 * t + 1] = kMargin + (1.0 - 2.0 * kMargin) * (static_cast<double>(j) / segV);
    }
  }
}

// Four charts. Chart c goes to quadrant 3 − c (so none sits where the Grid
// layout has it) and is turned: chart 0 as is, chart 1 rotated 90°, chart 2
// mirrored in u, chart 3 rotated 180°. Each chart has its own texcoords, so
// points on chart borders are duplicated.
void ChartTexcoords(const ChartCut& cut, ExampleMesh& mesh) {
  const double side = 0.5 - kMargin - kGutter / 2.0;  // 0.48: chart size in UV
  const int last = cut.base[3] + (cut.i1[1] - cut.i0[1] + 1) * (cut.j1[1] - cut.j0[1] + 1);
  mesh.TC.resize(2 * static_cast<std::size_t>(last));
  for (int c = 0; c < 4; ++c) {
    const int i0 = cut.i0[c & 1], i1 = cut.i1[c & 1], j0 = cut.j0[c >> 1], j1 = cut.j1[c >> 1];
    const int q = 3 - c;
    const double u0 = kMargin + 0.5 * (q & 1), v0 = kMargin + 0.5 * (q >> 1);
    for (int j = j0; j <= j1; ++j) {
      for (int i = i0; i <= i1; ++i) {
        const double a = static_cast<double>(i - i0) / (i1 - i0);
        const double b = static_cast<double>(j - j0) / (j1 - j0);
        double ua = a, vb = b;
        if (c == 1) {
          ua = 1.0 - b;
          vb = a;
        } else if (c == 2) {
          ua = 1.0 - a;
        } else if (c == 3) {
          ua = 1.0 - a;
          vb = 1.0 - b;
        }
        const std::size_t t = static_cast<std::size_t>(cut.base[c]) +
                              static_cast<std::size_t>(j - j0) * (i1 - i0 + 1) + (i - i0);
        mesh.TC[2 * t] = u0 + side * ua;
        mesh.TC[2 * t + 1] = v0 + side * vb;
      }
    }
  }
}

// Two triangles per quad of the grid, with the texcoords of `layout`.
void TorusFaces(int segU, int segV, Layout layout, const ChartCut& cut, bool flipDiagonal, ExampleMesh& mesh) {
  const std::size_t nF = 2 * static_cast<std::size_t>(segU) * static_cast<std::size_t>(segV);
  mesh.F.resize(3 * nF);
  mesh.FTC.resize(3 * nF);
#pragma omp parallel for schedule(static)
  for (int j = 0; j < segV; ++j) {
    for (int i = 0; i < segU; ++i) {
      // Quad corners in order (i,j), (i+1,j), (i+1,j+1), (i,j+1): counter-clockwise
      // seen from outside and in (s, t).
      const int ci[4] = {i, i + 1, i + 1, i};
      const int cj[4] = {j, j, j + 1, j + 1};
      int v[4], t[4];
      const int c = (i >= cut.iHalf ? 1 : 0) + (j >= cut.jHalf ? 2 : 0);
      for (int n = 0; n < 4; ++n) {
        v[n] = (cj[n] % segV) * segU + (ci[n] % segU);
        if (layout == Layout::Grid) {
          t[n] = cj[n] * (segU + 1) + ci[n];
        } else {
          const int i0 = cut.i0[c & 1], i1 = cut.i1[c & 1], j0 = cut.j0[c >> 1];
          t[n] = cut.base[c] + (cj[n] - j0) * (i1 - i0 + 1) + (ci[n] - i0);
        }
      }
      // Two triangles of the quad, split along 0–2 or, flipped, along 1–3.
      static const int kSplit[2][6] = {{0, 1, 2, 0, 2, 3}, {0, 1, 3, 1, 2, 3}};
      const int* split = kSplit[flipDiagonal ? 1 : 0];
      const std::size_t f = 2 * (static_cast<std::size_t>(j) * segU + i);
      for (int n = 0; n < 6; ++n) {
        mesh.F[3 * f + n] = v[split[n]];
        mesh.FTC[3 * f + n] = t[split[n]];
      }
    }
  }
}

}  // namespace

ExampleMesh MakeTorus(int segU, int segV, Layout layout, bool flipDiagonal) {
  if (segU < 3 || segV < 3) throw std::invalid_argument("MakeTorus: segU and segV must be at least 3");
  const long long quads = static_cast<long long>(segU) * segV;
  if (quads > INT_MAX / 6) throw std::invalid_argument("MakeTorus: grid too large");
  ExampleMesh mesh;
  TorusPositions(segU, segV, mesh);
  const ChartCut cut = CutCharts(segU, segV);
  if (layout == Layout::Grid) {
    GridTexcoords(segU, segV, mesh);
  } else {
    ChartTexcoords(cut, mesh);
  }
  TorusFaces(segU, segV, layout, cut, flipDiagonal, mesh);
  return mesh;
}

void WriteObj(const ExampleMesh& mesh, const std::string& path, bool normals) {
  CheckMesh(mesh);
  TextOut out;
  out.path = path;
  out.file = std::fopen(path.c_str(), "wb");
  if (!out.file) {
    throw std::runtime_error("cannot open " + path + " for writing: " + std::strerror(errno));
  }
  out.buf.resize(std::size_t(1) << 20);
  out.Put("# texshift example mesh\n");
  if (normals) {
    // As modelling tools write a smooth-shaded object: fixed decimals, one
    // normal per vertex, a smoothing group and a material.
    out.Put("mtllib example.mtl\no surface\n");
    for (std::size_t v = 0; v < mesh.V.size(); v += 3) {
      out.Put("v ");
      for (int d = 0; d < 3; ++d) {
        if (d > 0) out.Char(' ');
        out.Fixed(mesh.V[v + d], 6);
      }
      out.Char('\n');
    }
    for (std::size_t t = 0; t < mesh.TC.size(); t += 2) {
      out.Put("vt ");
      out.Fixed(mesh.TC[t], 6);
      out.Char(' ');
      out.Fixed(mesh.TC[t + 1], 6);
      out.Char('\n');
    }
    const std::vector<double> N = VertexNormals(mesh);
    for (std::size_t v = 0; v < N.size(); v += 3) {
      out.Put("vn ");
      for (int d = 0; d < 3; ++d) {
        if (d > 0) out.Char(' ');
        out.Fixed(N[v + d], 4);
      }
      out.Char('\n');
    }
    out.Put("s 1\nusemtl surface\n");
  } else {
    for (std::size_t v = 0; v < mesh.V.size(); v += 3) {
      out.Put("v ");
      out.Double(mesh.V[v]);
      out.Char(' ');
      out.Double(mesh.V[v + 1]);
      out.Char(' ');
      out.Double(mesh.V[v + 2]);
      out.Char('\n');
    }
    for (std::size_t t = 0; t < mesh.TC.size(); t += 2) {
      out.Put("vt ");
      out.Double(mesh.TC[t]);
      out.Char(' ');
      out.Double(mesh.TC[t + 1]);
      out.Char('\n');
    }
    out.Put("g surface\n");
  }
  for (std::size_t f = 0; f < mesh.F.size(); f += 3) {
    out.Char('f');
    for (int c = 0; c < 3; ++c) {
      out.Char(' ');
      out.Int(static_cast<long long>(mesh.F[f + c]) + 1);
      out.Char('/');
      out.Int(static_cast<long long>(mesh.FTC[f + c]) + 1);
      if (normals) {
        out.Char('/');
        out.Int(static_cast<long long>(mesh.F[f + c]) + 1);
      }
    }
    out.Char('\n');
  }
  out.Flush();
  const bool closeFailed = std::fclose(out.file) != 0;
  if (out.failed || closeFailed) {
    const int err = out.failed ? out.err : errno;
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
  }
}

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

void WriteChannelsExr(const Painting& p, const std::string& path, MapChannels channels) {
  const std::size_t n = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  if (p.width < 1 || p.height < 1 || p.r.size() != n || p.g.size() != n || p.b.size() != n) {
    throw std::invalid_argument("WriteChannelsExr: channel sizes do not match the image size");
  }
  struct Plane {
    const char* name;
    Imf::PixelType type;
    std::vector<float> values;
    std::vector<half> halves;
  };
  std::vector<Plane> planes;
  if (channels == MapChannels::FloatY) {
    planes.push_back({"Y", Imf::FLOAT, p.r, {}});
  } else {
    const std::vector<float>* rgb[3] = {&p.r, &p.g, &p.b};
    static const char* const kDiffuse[3] = {"diffuse.R", "diffuse.G", "diffuse.B"};
    static const char* const kSpecular[3] = {"specular.R", "specular.G", "specular.B"};
    for (int c = 0; c < 3; ++c) planes.push_back({kDiffuse[c], Imf::HALF, *rgb[c], {}});
    for (int c = 0; c < 3; ++c) {
      std::vector<float> inverse(n);
      for (std::size_t i = 0; i < n; ++i) inverse[i] = 1.0f - (*rgb[c])[i];
      planes.push_back({kSpecular[c], Imf::FLOAT, std::move(inverse), {}});
    }
  }
  Imf::Header header(p.width, p.height);
  header.compression() = Imf::ZIP_COMPRESSION;
  Imf::FrameBuffer frame;
  const std::size_t W = static_cast<std::size_t>(p.width);
  for (Plane& plane : planes) {
    header.channels().insert(plane.name, Imf::Channel(plane.type));
    if (plane.type == Imf::HALF) {
      plane.halves.assign(plane.values.begin(), plane.values.end());
      frame.insert(plane.name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(plane.halves.data()), sizeof(half),
                                          sizeof(half) * W));
    } else {
      frame.insert(plane.name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(plane.values.data()), sizeof(float),
                                          sizeof(float) * W));
    }
  }
  try {
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(p.height);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot write " + path + ": " + e.what());
  }
}

void WriteExr(const Painting& p, const std::string& path, bool float32, bool alpha) {
  if (p.width < 1 || p.height < 1) throw std::invalid_argument("WriteExr: image size must be positive");
  const std::size_t n = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  if (p.r.size() != n || p.g.size() != n || p.b.size() != n || p.covered.size() != n) {
    throw std::invalid_argument("WriteExr: channel sizes do not match the image size");
  }
  try {
    if (float32) {
      // Four float channels, uncompressed, through the general interface.
      std::vector<float> planes[4];
      for (std::vector<float>& plane : planes) plane.resize(n);
      const long long count = static_cast<long long>(n);
#pragma omp parallel for schedule(static)
      for (long long i = 0; i < count; ++i) {
        const std::size_t t = static_cast<std::size_t>(i);
        planes[0][t] = p.r[t];
        planes[1][t] = p.g[t];
        planes[2][t] = p.b[t];
        planes[3][t] = p.covered[t] ? 1.0f : 0.0f;
      }
      Imf::Header header(p.width, p.height);
      header.compression() = Imf::NO_COMPRESSION;
      Imf::FrameBuffer frame;
      static const char* const kChannels[4] = {"R", "G", "B", "A"};
      for (int c = 0; c < (alpha ? 4 : 3); ++c) {
        header.channels().insert(kChannels[c], Imf::Channel(Imf::FLOAT));
        frame.insert(kChannels[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes[c].data()),
                                              sizeof(float), sizeof(float) * static_cast<std::size_t>(p.width)));
      }
      Imf::OutputFile file(path.c_str(), header);
      file.setFrameBuffer(frame);
      file.writePixels(p.height);
    } else {
      std::vector<Imf::Rgba> pixels(n);
      const long long count = static_cast<long long>(n);
#pragma omp parallel for schedule(static)
      for (long long i = 0; i < count; ++i) {
        const std::size_t t = static_cast<std::size_t>(i);
        pixels[t] = Imf::Rgba(p.r[t], p.g[t], p.b[t], p.covered[t] ? 1.0f : 0.0f);
      }
      Imf::RgbaOutputFile file(path.c_str(), p.width, p.height, alpha ? Imf::WRITE_RGBA : Imf::WRITE_RGB);
      file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(p.width));
      file.writePixels(p.height);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot write " + path + ": " + e.what());
  }
}

void GridForFaces(int faces, int& segU, int& segV) {
  // 2·segU·segV ≈ faces with segU ≈ 2·segV gives segV ≈ √(faces/4).
  const double f = faces > 0 ? static_cast<double>(faces) : 0.0;
  const double v = std::max(3.0, std::round(std::sqrt(f / 4.0)));
  const double u = std::max(3.0, std::round(f / (2.0 * v)));
  // faces ≤ INT_MAX keeps both well inside the int range.
  segV = static_cast<int>(v);
  segU = static_cast<int>(u);
}

ExampleMesh MakeTiledTorus(int segU, int segV, int tiles, bool reversed, bool flipDiagonal) {
  if (tiles != 4 && tiles != 10) throw std::invalid_argument("MakeTiledTorus: tiles must be 4 or 10");
  const int cu = tiles == 4 ? 2 : 5, cv = 2;
  if (segU < cu || segV < cv) throw std::invalid_argument("MakeTiledTorus: grid too coarse for the tiles");
  ExampleMesh mesh = MakeTorus(segU, segV, Layout::Grid, flipDiagonal);
  // Chart (a, b) holds grid columns i0[a] .. i0[a + 1] and rows j0[b] .. j0[b + 1].
  std::vector<int> i0(static_cast<std::size_t>(cu) + 1), j0(static_cast<std::size_t>(cv) + 1);
  for (int a = 0; a <= cu; ++a) i0[a] = static_cast<int>(static_cast<long long>(a) * segU / cu);
  for (int b = 0; b <= cv; ++b) j0[b] = static_cast<int>(static_cast<long long>(b) * segV / cv);
  std::vector<int> base(static_cast<std::size_t>(cu * cv) + 1, 0);
  for (int c = 0; c < cu * cv; ++c) {
    const int a = c % cu, b = c / cu;
    base[c + 1] = base[c] + (i0[a + 1] - i0[a] + 1) * (j0[b + 1] - j0[b] + 1);
  }
  std::vector<double> TC(2 * static_cast<std::size_t>(base[cu * cv]));
  for (int c = 0; c < cu * cv; ++c) {
    const int a = c % cu, b = c / cu;
    const int q = reversed ? tiles - 1 - c : c;
    const double tu = tiles == 4 ? (q & 1) : q, tv = tiles == 4 ? (q >> 1) : 0;
    for (int j = j0[b]; j <= j0[b + 1]; ++j) {
      for (int i = i0[a]; i <= i0[a + 1]; ++i) {
        const std::size_t t = static_cast<std::size_t>(base[c]) +
                              static_cast<std::size_t>(j - j0[b]) * (i0[a + 1] - i0[a] + 1) + (i - i0[a]);
        const double s = static_cast<double>(i - i0[a]) / (i0[a + 1] - i0[a]);
        const double r = static_cast<double>(j - j0[b]) / (j0[b + 1] - j0[b]);
        TC[2 * t] = tu + kMargin + (1.0 - 2.0 * kMargin) * s;
        TC[2 * t + 1] = tv + kMargin + (1.0 - 2.0 * kMargin) * r;
      }
    }
  }
  // The Grid layout's texcoord of corner (i, j) is j·(segU + 1) + i.
  const std::size_t nF = mesh.F.size() / 3;
  for (std::size_t f = 0; f < nF; ++f) {
    const int quad = static_cast<int>(f / 2), qi = quad % segU, qj = quad / segU;
    int a = 0, b = 0;
    while (qi >= i0[a + 1]) ++a;
    while (qj >= j0[b + 1]) ++b;
    const int c = a + cu * b;
    for (int k = 0; k < 3; ++k) {
      const int t = mesh.FTC[3 * f + k];
      const int i = t % (segU + 1), j = t / (segU + 1);
      mesh.FTC[3 * f + k] = base[c] + (j - j0[b]) * (i0[a + 1] - i0[a] + 1) + (i - i0[a]);
    }
  }
  mesh.TC = std::move(TC);
  return mesh;
}

std::vector<int> TilesOf(const ExampleMesh& mesh) {
  bool used[100] = {};
  for (std::size_t f = 0; f < mesh.FTC.size(); f += 3) {
    const double u = mesh.TC[2 * static_cast<std::size_t>(mesh.FTC[f])];
    const double v = mesh.TC[2 * static_cast<std::size_t>(mesh.FTC[f]) + 1];
    if (u >= 0.0 && u < 10.0 && v >= 0.0 && v < 10.0) {
      used[static_cast<int>(std::floor(u)) + 10 * static_cast<int>(std::floor(v))] = true;
    }
  }
  std::vector<int> tiles;
  for (int k = 0; k < 100; ++k) {
    if (used[k]) tiles.push_back(1001 + k);
  }
  return tiles;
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

ExampleMesh MakeStack(int layers, double jitter) {
  if (layers < 1 || layers > 10000000) throw std::invalid_argument("MakeStack: layers must be in [1, 10^7]");
  if (!(jitter >= 0.0)) throw std::invalid_argument("MakeStack: jitter must be non-negative");
  static const double kCorners[3][3] = {{-1.4, -1.4, 0.0}, {1.4, -1.4, 0.0}, {0.0, 1.6, 0.0}};
  static const double kUVs[3][2] = {{0.0, 0.0}, {1.0, 0.0}, {0.5, 1.0}};
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> shift(-jitter, jitter);
  ExampleMesh m;
  for (int l = 0; l < layers; ++l) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) m.V.push_back(kCorners[c][k] + (jitter > 0.0 ? shift(rng) : 0.0));
      m.TC.push_back(kUVs[c][0]);
      m.TC.push_back(kUVs[c][1]);
      m.F.push_back(3 * l + c);
      m.FTC.push_back(3 * l + c);
    }
  }
  return m;
}

ExampleMesh Repeat(const ExampleMesh& mesh, int copies) {
  if (copies < 1) throw std::invalid_argument("Repeat: copies must be positive");
  const std::size_t nV = mesh.V.size() / 3, nTC = mesh.TC.size() / 2;
  if (static_cast<double>(std::max({nV, nTC, mesh.F.size()})) * copies > INT_MAX) {
    throw std::invalid_argument("Repeat: too many copies");
  }
  ExampleMesh m;
  for (int r = 0; r < copies; ++r) {
    m.V.insert(m.V.end(), mesh.V.begin(), mesh.V.end());
    m.TC.insert(m.TC.end(), mesh.TC.begin(), mesh.TC.end());
    for (int i : mesh.F) m.F.push_back(i + r * static_cast<int>(nV));
    for (int i : mesh.FTC) m.FTC.push_back(i + r * static_cast<int>(nTC));
  }
  return m;
}

namespace {

// The source and target meshes of a case, the source crowded as `options` asks.
void MakePair(Pair pair, int faces, const CaseOptions& options, ExampleMesh& source,
              ExampleMesh& target) {
  int segU = 3, segV = 3;
  GridForFaces(faces, segU, segV);
  const bool tiledSource = options.tiling == Tiling::Source || options.tiling == Tiling::Both;
  const bool tiledTarget = options.tiling == Tiling::Target || options.tiling == Tiling::Both;
  const int tiles = options.tiles;
  if (pair == Pair::SameGeometry) {
    source = tiledSource ? MakeTiledTorus(segU, segV, tiles, true, false) : MakeTorus(segU, segV, Layout::Grid, false);
    // Same surface and triangles, other layout; faces reversed and corners
    // rotated (a, b, c) → (b, c, a) so that nothing lines up by face order.
    const ExampleMesh charts = tiledTarget ? MakeTiledTorus(segU, segV, tiles, false, false)
                                           : MakeTorus(segU, segV, Layout::Charts, false);
    target.V = charts.V;
    target.TC = charts.TC;
    const std::size_t nF = charts.F.size() / 3;
    target.F.resize(charts.F.size());
    target.FTC.resize(charts.FTC.size());
    for (std::size_t f = 0; f < nF; ++f) {
      const std::size_t from = 3 * (nF - 1 - f);
      for (int c = 0; c < 3; ++c) {
        target.F[3 * f + c] = charts.F[from + (c + 1) % 3];
        target.FTC[3 * f + c] = charts.FTC[from + (c + 1) % 3];
      }
    }
  } else {
    // A coarser source (about 0.8× the faces) and the other quad diagonal in the target.
    const int srcU = std::max(3, static_cast<int>(std::lround(0.9 * segU)));
    const int srcV = std::max(3, static_cast<int>(std::lround(0.9 * segV)));
    source = tiledSource ? MakeTiledTorus(srcU, srcV, tiles, true, false) : MakeTorus(srcU, srcV, Layout::Grid, false);
    target = tiledTarget ? MakeTiledTorus(segU, segV, tiles, false, true) : MakeTorus(segU, segV, Layout::Charts, true);
  }
  if (options.stack > 0) {
    source = MakeStack(options.stack, options.jitter);
  } else if (options.copies > 1) {
    source = Repeat(source, options.copies);
  }
}

}  // namespace

void WriteMeshes(const std::string& dir, Pair pair, int faces, const CaseOptions& options) {
  ExampleMesh source, target;
  MakePair(pair, faces, options, source, target);
  const std::filesystem::path base(dir);
  WriteObj(source, (base / "source.obj").string(), options.normals);
  WriteObj(target, (base / "target.obj").string(), options.normals);
}

std::vector<std::string> WriteCase(const std::string& dir, Pair pair, int faces, int size, bool withTruth,
                                   const CaseOptions& options) {
  if (size < 1) throw std::invalid_argument("WriteCase: texture size must be positive");
  for (const int s : options.sizes) {
    if (s < 0) throw std::invalid_argument("WriteCase: texture size must be positive");
  }
  ExampleMesh source, target;
  MakePair(pair, faces, options, source, target);
  const std::filesystem::path base(dir);
  std::vector<std::string> names = {"source.obj", "target.obj"};
  WriteObj(source, (base / "source.obj").string(), options.normals);
  WriteObj(target, (base / "target.obj").string(), options.normals);
  static const char* const kNames[3] = {"D", "S", "R"};
  // Writes texture k of `mesh`'s layout as prefix + letter (+ "." + tile) + ".exr";
  // input maps without alpha, truths with their coverage as alpha.
  auto writeTextures = [&](const ExampleMesh& mesh, bool tiled, const std::string& prefix, bool floatExr) {
    const bool alpha = !prefix.empty();
    for (int k = 0; k < 3; ++k) {
      const int side = options.sizes[k] > 0 ? options.sizes[k] : size;
      const std::string stem = prefix + kNames[k];
      if (!tiled) {
        const Painting painting = PaintLayout(mesh, k, side, side);
        if (!alpha && options.channels != MapChannels::Rgb) {
          WriteChannelsExr(painting, (base / (stem + ".exr")).string(), options.channels);
        } else {
          WriteExr(painting, (base / (stem + ".exr")).string(), floatExr, alpha);
        }
        names.push_back(stem + ".exr");
        continue;
      }
      for (int tile : TilesOf(mesh)) {
        const std::string name = stem + "." + std::to_string(tile) + ".exr";
        WriteExr(PaintTile(mesh, k, tile, side, side), (base / name).string(), floatExr, alpha);
        names.push_back(name);
      }
    }
  };
  writeTextures(source, options.tiling == Tiling::Source || options.tiling == Tiling::Both, "", options.floatExr);
  if (withTruth) {
    writeTextures(target, options.tiling == Tiling::Target || options.tiling == Tiling::Both, "truth_", false);
  }
  return names;
}

}  // namespace texshift::example
