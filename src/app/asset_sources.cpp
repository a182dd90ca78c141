/*
 * Picks source materials for an asset's materials by an area vote. Target faces are first numbered
 * by asset material, then each face looks up the source face nearest its centre and adds its own
 * area to a table of asset material against source material. Each map then reads that one table,
 * limited to the source materials its layout has a tile for, so the closest-point queries run once
 * however many maps there are.
 */
#include "app/asset_sources.hpp"

#include <cmath>
#include <limits>

#include "mesh/mesh_file.hpp"
#include "search/closest_point.hpp"

namespace texshift {
namespace {

double FaceArea(const Mesh& mesh, std::int32_t f) {
  const double* a = FaceCorner(mesh, f, 0);
  const double* b = FaceCorner(mesh, f, 1);
  const double* c = FaceCorner(mesh, f, 2);
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Overflowing or NaN corners count as no area: a NaN added to a share would make every later
  // comparison with it false, and an infinite one would outweigh all real faces.
  return std::isfinite(area) ? area : 0.0;
}

}  // namespace

std::vector<std::int32_t> AssetMaterialOfFaces(const Options& o, const Mesh& target, std::int32_t& count) {
  std::vector<std::int32_t> of(static_cast<std::size_t>(target.nF), 0);
  if (MeshFormatOf(o.targetMesh) == MeshFormat::Obj) {
    count = 1;
    return of;
  }
  const auto materials = static_cast<std::int32_t>(target.materials.size());
  count = materials + 1;
  for (std::size_t f = 0; f < of.size(); ++f) {
    const std::int32_t m = f < target.faceMaterial.size() ? target.faceMaterial[f] : -1;
    // With 2 materials, a face marked -1 or 5 gets number 2, the extra last one, so the result
    // always indexes below count.
    of[f] = m >= 0 && m < materials ? m : materials;
  }
  return of;
}

std::vector<std::vector<std::int32_t>> AssetSourceMaterials(const Options& o, const Mesh& source, const Mesh& target,
                                                            const MaterialInputs* inputs, const SourceSearch& search) {
  std::int32_t count = 0;
  const std::vector<std::int32_t> assetMaterial = AssetMaterialOfFaces(o, target, count);
  std::vector<std::vector<std::int32_t>> chosen(o.maps.size(), std::vector<std::int32_t>(static_cast<std::size_t>(count), -1));
  if (inputs == nullptr || source.materials.empty()) return chosen;
  // Each target face's area, and the material of the source face closest
  // to its centre (-1: none within the run's distance limit, or none).
  std::vector<std::int32_t> nearest(static_cast<std::size_t>(target.nF), -1);
  std::vector<double> area(static_cast<std::size_t>(target.nF), 0.0);
#pragma omp parallel for schedule(dynamic, 256)
  for (std::int32_t f = 0; f < target.nF; ++f) {
    double centre[3];
    for (int k = 0; k < 3; ++k) {
      centre[k] = (FaceCorner(target, f, 0)[k] + FaceCorner(target, f, 1)[k] + FaceCorner(target, f, 2)[k]) / 3.0;
    }
    area[static_cast<std::size_t>(f)] = FaceArea(target, f);
    // The face keeps nearest at -1, so its area is left out of the vote.
    if (!std::isfinite(centre[0]) || !std::isfinite(centre[1]) || !std::isfinite(centre[2])) continue;
    ClosestPoint best;
    if (!QueryClosestPointWithin(search.tree, centre, std::numeric_limits<double>::infinity(), search.maxDistance, best)) {
      continue;
    }
    const auto s = static_cast<std::size_t>(best.face);
    if (s < source.faceMaterial.size()) nearest[static_cast<std::size_t>(f)] = source.faceMaterial[s];
  }
  const std::size_t materials = source.materials.size();
  // share[a × materials + s]: the area of asset material a's faces nearest source material s.
  std::vector<double> share(static_cast<std::size_t>(count) * materials, 0.0);
  // Summed serially after the parallel loop, in which each face writes only its own entries; the
  // order of addition, and so the rounding, does not depend on the threads.
  for (std::size_t f = 0; f < nearest.size(); ++f) {
    const std::int32_t s = nearest[f];
    if (s >= 0 && static_cast<std::size_t>(s) < materials) {
      share[static_cast<std::size_t>(assetMaterial[f]) * materials + static_cast<std::size_t>(s)] += area[f];
    }
  }
  for (std::size_t k = 0; k < o.maps.size() && k < inputs->maps.size(); ++k) {
    const MaterialInput& in = inputs->maps[k];
    if (in.kind.empty() || in.layout < 0 || static_cast<std::size_t>(in.layout) >= inputs->layouts.size()) continue;
    const std::vector<std::int32_t>& tiles = inputs->layouts[static_cast<std::size_t>(in.layout)].tileOfMaterial;
    for (std::size_t a = 0; a < static_cast<std::size_t>(count); ++a) {
      std::int32_t best = -1;
      // Below any share, so a material with zero area can still win; the strict comparison keeps
      // the first of equals. Shares 0, 2.5, 2.5 with tiles -1, 0, 1 choose material 1.
      double bestArea = -1.0;
      for (std::size_t s = 0; s < materials && s < tiles.size(); ++s) {
        if (tiles[s] < 0) continue;
        const double covered = share[a * materials + s];
        if (covered > bestArea) {
          best = static_cast<std::int32_t>(s);
          bestArea = covered;
        }
      }
      chosen[k][a] = best;
    }
  }
  return chosen;
}

}  // namespace texshift
