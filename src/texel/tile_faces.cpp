#include "texel/tile_faces.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "mesh/mesh.hpp"
#include "texel/texel_coverage.hpp"
#include "texture/udim.hpp"

namespace texshift {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fills the counts and flat position and face arrays of `out` with `target`'s,
// for nF faces whose texcoords are the caller's to fill (3 per face, corner by
// corner: face f's corners at 3f, 3f + 1, 3f + 2).
void StartCopy(const MeshView& target, std::int32_t nF, Mesh& out) {
  out.nV = target.nV;
  out.nF = nF;
  out.nTC = 3 * nF;
  out.flatV.assign(target.flatV, target.flatV + 3 * static_cast<std::size_t>(target.nV));
  out.flatF.resize(3 * static_cast<std::size_t>(nF));
  out.flatFTC.resize(3 * static_cast<std::size_t>(nF));
  // A face the caller skips keeps these NaN texcoords; MakeTileMesh relies on that for the faces
  // of other tiles.
  out.flatTC.assign(6 * static_cast<std::size_t>(nF), kNaN);
  for (std::size_t i = 0; i < out.flatFTC.size(); ++i) out.flatFTC[i] = static_cast<std::int32_t>(i);
}

// Coordinate t of a copy that lies in unit `cell` (a whole number), moved
// into [0, 1] as `mode` says: by the cell, reflected too in an odd cell of a
// mirrored repeat.
double IntoUnit(WrapMode mode, double t, double cell) {
  if (mode == WrapMode::MirroredRepeat && std::fmod(std::fabs(cell), 2.0) == 1.0) return cell + 1.0 - t;
  return t - cell;
}

}  // namespace

void AssignFacesToTiles(const MeshView& target, TargetTiles& tiles, bool refuseOutside) {
  const std::int32_t nF = target.nF;
  tiles.faceTile.assign(static_cast<std::size_t>(nF), 0);
  tiles.acrossBorder = 0;
  bool used[kLastTile - kFirstTile + 1] = {};
  for (std::int32_t f = 0; f < nF; ++f) {
    const double* uv[3] = {FaceUV(target, f, 0), FaceUV(target, f, 1), FaceUV(target, f, 2)};
    bool finite = true;
    for (int c = 0; c < 3; ++c) finite = finite && std::isfinite(uv[c][0]) && std::isfinite(uv[c][1]);
    if (!finite) continue;
    const double cu = (uv[0][0] + uv[1][0] + uv[2][0]) / 3.0;
    const double cv = (uv[0][1] + uv[1][1] + uv[2][1]) / 3.0;
    const std::int32_t number = TileOfUV(cu, cv);
    // Tile 0 must not get past this test: number - kFirstTile would index before the start of
    // used.
    if (number == 0) {
      if (!refuseOutside) continue;
      throw std::runtime_error("face " + std::to_string(f + 1) + " lies outside the UV tiles 1001 to 1100 (u and v from 0 to 10)");
    }
    tiles.faceTile[static_cast<std::size_t>(f)] = number;
    used[number - kFirstTile] = true;
    const double u0 = TileColumn(number), v0 = TileRow(number);
    for (int c = 0; c < 3; ++c) {
      // Edges count as inside, and the break counts a face once however many corners stray.
      // Corners at u 0.9, 1.0 and 1.2 average 1.033, so the face goes to the second column, and
      // 0.9 < 1.0 counts it.
      if (uv[c][0] < u0 || uv[c][0] > u0 + 1.0 || uv[c][1] < v0 || uv[c][1] > v0 + 1.0) {
        ++tiles.acrossBorder;
        break;
      }
    }
  }
  tiles.numbers.clear();
  for (std::int32_t number = kFirstTile; number <= kLastTile; ++number) {
    if (used[number - kFirstTile]) tiles.numbers.push_back(number);
  }
}

void MakeTileMesh(const MeshView& target, const TargetTiles& tiles, std::int32_t number, Mesh& tileMesh) {
  const std::int32_t nF = target.nF;
  StartCopy(target, nF, tileMesh);
  std::copy(target.flatF, target.flatF + 3 * static_cast<std::size_t>(nF), tileMesh.flatF.begin());
  const double du = TileColumn(number), dv = TileRow(number);
  for (std::int32_t f = 0; f < nF; ++f) {
    // Faces of other tiles are skipped, not removed, so face f here is still face f of the target.
    if (tiles.faceTile[static_cast<std::size_t>(f)] != number) continue;
    for (int c = 0; c < 3; ++c) {
      const double* uv = FaceUV(target, f, c);
      double* to = &tileMesh.flatTC[6 * static_cast<std::size_t>(f) + 2 * static_cast<std::size_t>(c)];
      to[0] = uv[0] - du;
      to[1] = uv[1] - dv;
    }
  }
}

void MakeWrappedMesh(const MeshView& target, Mesh& wrapped, std::vector<std::int32_t>& sourceFace, WrapModes modes) {
  // The unit squares of each face's UV box, as a range of whole shifts.
  struct Span {
    double u0, v0;
    std::int32_t nu, nv;
  };
  const std::int32_t nF = target.nF;
  std::vector<Span> spans(static_cast<std::size_t>(nF));
  std::int64_t total = 0;
  for (std::int32_t f = 0; f < nF; ++f) {
    double lo[2] = {kNaN, kNaN}, hi[2] = {kNaN, kNaN};
    bool finite = true;
    for (int c = 0; c < 3; ++c) {
      const double* uv = FaceUV(target, f, c);
      for (int k = 0; k < 2; ++k) {
        finite = finite && std::isfinite(uv[k]);
        lo[k] = c == 0 ? uv[k] : std::min(lo[k], uv[k]);
        hi[k] = c == 0 ? uv[k] : std::max(hi[k], uv[k]);
      }
    }
    Span& s = spans[static_cast<std::size_t>(f)];
    s = Span{0.0, 0.0, 1, 1};
    // Far out UVs repeat too; beyond 2^52 units they have no fraction left.
    if (finite && std::max({std::fabs(lo[0]), std::fabs(lo[1]), std::fabs(hi[0]), std::fabs(hi[1])}) < 0x1p52) {
      s.u0 = std::floor(lo[0]);
      s.v0 = std::floor(lo[1]);
      // A box ending exactly on a whole unit does not reach the next square.
      const double nu = std::max(1.0, std::ceil(hi[0]) - s.u0), nv = std::max(1.0, std::ceil(hi[1]) - s.v0);
      s.nu = static_cast<std::int32_t>(std::min<double>(nu, kMaxWrapCopies));
      s.nv = static_cast<std::int32_t>(std::min<double>(nv, kMaxWrapCopies));
      // An axis held at the edge is not repeated: its one copy stays put.
      if (modes.u == WrapMode::ClampToEdge) s.u0 = 0.0, s.nu = 1;
      if (modes.v == WrapMode::ClampToEdge) s.v0 = 0.0, s.nv = 1;
      while (static_cast<std::int64_t>(s.nu) * s.nv > kMaxWrapCopies) --s.nv;
    }
    total += static_cast<std::int64_t>(s.nu) * s.nv;
  }
  if (total > std::numeric_limits<std::int32_t>::max() / 3) {
    throw std::runtime_error("the repeated target layout has too many faces");
  }
  StartCopy(target, static_cast<std::int32_t>(total), wrapped);
  sourceFace.resize(static_cast<std::size_t>(total));
  std::size_t out = 0;
  for (std::int32_t f = 0; f < nF; ++f) {
    const Span& s = spans[static_cast<std::size_t>(f)];
    for (std::int32_t j = 0; j < s.nv; ++j) {
      for (std::int32_t i = 0; i < s.nu; ++i, ++out) {
        sourceFace[out] = f;
        for (int c = 0; c < 3; ++c) {
          wrapped.flatF[3 * out + static_cast<std::size_t>(c)] = target.flatF[3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(c)];
          const double* uv = FaceUV(target, f, c);
          wrapped.flatTC[6 * out + 2 * static_cast<std::size_t>(c)] = IntoUnit(modes.u, uv[0], s.u0 + i);
          wrapped.flatTC[6 * out + 2 * static_cast<std::size_t>(c) + 1] = IntoUnit(modes.v, uv[1], s.v0 + j);
        }
      }
    }
  }
}

double WrappedOverlapShare(const MeshView& target, WrapModes modes, std::int32_t side) {
  Mesh wrapped;
  std::vector<std::int32_t> from;
  MakeWrappedMesh(target, wrapped, from, modes);
  // How many copies hold each texel centre, from each copy's texels.
  std::vector<std::uint16_t> held(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
  const MeshView view(wrapped);
  for (std::int32_t f = 0; f < view.nF; ++f) {
    const PixelTriangle t = MakePixelTriangle(view, f, side, side);
    if (!IsUsable(t)) continue;
    ForEachTexelTouched(t, side, side, [&](std::int32_t x, std::int32_t y, bool centre) {
      std::uint16_t& n = held[static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)];
      if (centre && n < UINT16_MAX) ++n;
    });
  }
  std::int64_t covered = 0, twice = 0;
  for (const std::uint16_t n : held) {
    covered += n > 0;
    twice += n > 1;
  }
  return covered > 0 ? static_cast<double>(twice) / static_cast<double>(covered) : 0.0;
}

}  // namespace texshift
