// The example meshes: the bumpy torus in its UV layouts (one chart, four
// charts, charts over UV tiles) and the crowded sources made from meshes.
#include "example.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <stdexcept>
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

}  // namespace texshift::example
