/*
 * Decides, map by map, whether the target's materials move the texture being painted, and builds
 * target UVs that already carry those moves. PrepareTargetTransforms gathers one transform per
 * target material for each map, gives maps with equal lists one shared index, and only then builds
 * a layout per distinct list. The refusals happen during gathering, so a refused run builds no
 * layout. WarnFileMapsUntransformed changes nothing: it looks for the same kind of moved texture
 * on source and target and warns about maps read from files.
 */
#include "app/material_transforms.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include <strings.h>

#include "app/asset.hpp"
#include "app/material_inputs.hpp"
#include "app/options.hpp"
#include "app/run_warnings.hpp"
#include "app/step.hpp"
#include "common/quoted.hpp"
#include "mesh/mesh.hpp"
#include "texture/udim.hpp"

namespace texshift {
namespace {

// Exact comparison of the numbers that move a UV; the set index and the `given` flag take no part.
// Against a default TextureTransform it serves as the test for "moves nothing".
bool SameTransform(const TextureTransform& x, const TextureTransform& y) {
  return x.offset[0] == y.offset[0] && x.offset[1] == y.offset[1] && x.rotation == y.rotation &&
         x.scale[0] == y.scale[0] && x.scale[1] == y.scale[1];
}

// Per material of `target`: the transform its texture `kind` is read
// through (none for a material without one); empty when none moves a
// texture coordinate. Refuses what PrepareTargetTransforms says.
std::vector<TextureTransform> TransformsOf(const Options& o, const Mesh& target, const MapFiles& map,
                                           const std::string& kind) {
  std::vector<TextureTransform> out(target.materials.size());
  bool any = false;
  for (std::size_t m = 0; m < target.materials.size(); ++m) {
    const MeshMaterial& material = target.materials[m];
    // Kinds match without regard to case, and the first match decides: a later texture of the same
    // kind in this material is not looked at.
    const auto found = std::find_if(material.textures.begin(), material.textures.end(), [&](const MaterialTexture& t) {
      return strcasecmp(t.kind.c_str(), kind.c_str()) == 0;
    });
    // A texture without a transform leaves before the set check, so its uvSet is not compared
    // here.
    if (found == material.textures.end() || !found->transform.given) continue;
    const std::string what = "material \"" + Quoted(material.name) + "\" " + found->kind;
    // A transform's texCoord says which set the texture is read in: painted
    // in another, the output would show nowhere the file reads it.
    if (found->uvSet != o.uvSet) {
      throw StepFailure{o.targetMesh, what + " is painted in texture coordinates " + std::to_string(found->uvSet) +
                                          ", not in the set the run reads"};
    }
    // Comes after the set check, so a transform that moves nothing is still refused for a wrong
    // set, but is accepted with a tile set output.
    if (SameTransform(found->transform, TextureTransform{})) continue;
    if (IsTilePattern(map.out)) {
      throw StepFailure{o.targetMesh, what + " is read through a texture transform; a tile set output (" +
                                          Quoted(map.out) + ") cannot be painted through it"};
    }
    out[m] = found->transform;
    any = true;
  }
  if (!any) out.clear();
  return out;
}

// The first material texture of kind `kind` of `mesh` read through a
// transform that moves texture coordinates (its material in `material`), or
// null.
const MaterialTexture* MovedTexture(const Mesh& mesh, const std::string& kind, const MeshMaterial** material) {
  for (const MeshMaterial& m : mesh.materials) {
    for (const MaterialTexture& t : m.textures) {
      if (strcasecmp(t.kind.c_str(), kind.c_str()) != 0 || SameTransform(t.transform, TextureTransform{})) continue;
      *material = &m;
      return &t;
    }
  }
  return nullptr;
}

// `layout` for `target`: each face's UVs mapped by its material's transform.
void MakeTargetLayout(const Mesh& target, const std::vector<TextureTransform>& transforms, TargetLayout& layout) {
  const std::size_t nF = static_cast<std::size_t>(target.nF);
  // Corners are not shared between faces, since two faces meeting at one UV may have materials
  // with different transforms. Face 2, corner 1 gets index 3 * 2 + 1 = 7, and its pair starts at 6
  // * 2 + 2 * 1 = 14, which is 2 * 7.
  layout.flatTC.resize(6 * nF);
  layout.flatFTC.resize(3 * nF);
  const TextureTransform none;
  for (std::size_t f = 0; f < nF; ++f) {
    // A face with no material entry, a negative index or one past the list keeps its UVs through
    // the default transform.
    const std::int32_t m = f < target.faceMaterial.size() ? target.faceMaterial[f] : -1;
    const TextureTransform& t =
        m >= 0 && static_cast<std::size_t>(m) < transforms.size() ? transforms[static_cast<std::size_t>(m)] : none;
    for (std::size_t c = 0; c < 3; ++c) {
      const double* uv = &target.flatTC[2 * static_cast<std::size_t>(target.flatFTC[3 * f + c])];
      TransformUv(t, uv, &layout.flatTC[6 * f + 2 * c]);
      layout.flatFTC[3 * f + c] = static_cast<std::int32_t>(3 * f + c);
    }
  }
  layout.view = MeshView(target);
  layout.view.nTC = static_cast<std::int32_t>(3 * nF);
  // These pointers lead into the layout's own vectors, so they are taken after the resizes;
  // resizing the vectors later would leave the view dangling.
  layout.view.flatTC = layout.flatTC.data();
  layout.view.flatFTC = layout.flatFTC.data();
}

}  // namespace

bool SameTransforms(const std::vector<TextureTransform>& a, const std::vector<TextureTransform>& b) {
  // The size test must come first: std::equal reads as many elements from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameTransform);
}

void PrepareTargetTransforms(const Options& o, const Mesh& target, MaterialInputs& inputs) {
  if (target.materials.empty()) return;
  std::vector<std::vector<TextureTransform>> transformsOfLayout;
  for (std::size_t k = 0; k < inputs.maps.size() && k < o.maps.size(); ++k) {
    MaterialInput& in = inputs.maps[k];
    if (in.kind.empty()) continue;
    // The output stands for the target's texture of NAME in the target's
    // words (an MTL statement's NAME is a glTF slot there).
    const std::string slot = TargetSlotOf(o, in.kind);
    const std::string kind = slot.empty() ? in.kind : slot;
    const std::vector<TextureTransform> transforms = TransformsOf(o, target, o.maps[k], kind);
    if (transforms.empty()) continue;
    // Linear search for an equal list; if none is found, `same` equals the size and becomes the
    // new entry's index. Maps with lists A, B, A get layouts 0, 1, 0.
    std::size_t same = 0;
    while (same < transformsOfLayout.size() && !SameTransforms(transformsOfLayout[same], transforms)) ++same;
    if (same == transformsOfLayout.size()) transformsOfLayout.push_back(transforms);
    in.targetLayout = static_cast<std::int32_t>(same);
  }
  // Sized once before filling, so no layout is relocated after its view points into its vectors.
  inputs.targetLayouts.resize(transformsOfLayout.size());
  RunStep(o.targetMesh, [&] {
    for (std::size_t l = 0; l < transformsOfLayout.size(); ++l) {
      MakeTargetLayout(target, transformsOfLayout[l], inputs.targetLayouts[l]);
    }
  });
}

void WarnFileMapsUntransformed(const Options& o, const Mesh& source, const Mesh& target) {
  const auto file = [&](const MapFiles& m) { return !IsMaterialInput(o, m.in); };
  if (std::none_of(o.maps.begin(), o.maps.end(), file)) return;
  const auto moved = std::find_if(source.materials.begin(), source.materials.end(), [](const MeshMaterial& m) {
    return std::any_of(m.textures.begin(), m.textures.end(),
                       [](const MaterialTexture& t) { return !SameTransform(t.transform, TextureTransform{}); });
  });
  if (moved != source.materials.end()) {
    // Repeats the test that chose `moved`, so a match is certain and the dereference is valid.
    const MaterialTexture& t = *std::find_if(moved->textures.begin(), moved->textures.end(), [](const MaterialTexture& x) {
      return !SameTransform(x.transform, TextureTransform{});
    });
    Warn(o.sourceMesh, "material \"" + Quoted(moved->name) + "\" " + t.kind +
                           " is read through a texture transform, which a map given as a file does not follow (the "
                           "file is read at the mesh's own UVs; @" + t.kind + " follows it)");
  }
  if (o.writeAsset.empty()) return;
  std::vector<std::string> leftOut;
  const std::vector<std::string> slots = AssetSlots(o, leftOut);
  for (std::size_t k = 0; k < o.maps.size() && k < slots.size(); ++k) {
    const MeshMaterial* material = nullptr;
    // `material` is set only when MovedTexture finds something, so the null test must pass before
    // the warning reads its name.
    if (!file(o.maps[k]) || slots[k].empty() || MovedTexture(target, slots[k], &material) == nullptr) continue;
    Warn(o.targetMesh, "material \"" + Quoted(material->name) + "\" " + slots[k] +
                           " is read through a texture transform, which " + Quoted(o.maps[k].out) +
                           " (a map given as a file) is not painted through; the asset shows it moved");
    // One warning is enough, even if further file maps are affected.
    return;
  }
}

}  // namespace texshift
