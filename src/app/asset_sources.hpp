#pragma once
// Which source material each material of a --write-asset asset takes its
// factors from, for each map the asset names.
#include <cstdint>
#include <vector>

#include "app/material_inputs.hpp"
#include "app/options.hpp"
#include "mesh/mesh.hpp"
#include "search/source_search.hpp"

namespace texshift {

// The asset material of each target face: for an OBJ target 0 (its asset
// has one material); otherwise the face's material, or the target's material
// count for a face without one. `count` receives how many there are (the
// target's materials and one more; 1 for an OBJ target).
std::vector<std::int32_t> AssetMaterialOfFaces(const Options& options, const Mesh& target, std::int32_t& count);

// Per map of `options` (outer) and per asset material (inner, as
// AssetMaterialOfFaces numbers them), the source material whose factors the
// map's slot takes, -1 for none (a map read from a file shows as it is):
// for an @NAME map, among the source materials that have texture NAME (its
// layout's tiles in `inputs`), the one whose faces lie closest to the
// largest area of the asset material's faces, each target face counted by
// the closest source face to its centre through `search` (started over
// `source`); ties, and an asset material no face of which finds one, go to
// the first such material. `inputs` null: every entry -1.
std::vector<std::vector<std::int32_t>> AssetSourceMaterials(const Options& options, const Mesh& source,
                                                            const Mesh& target, const MaterialInputs* inputs,
                                                            const SourceSearch& search);

}  // namespace texshift
