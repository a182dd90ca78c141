#pragma once
// --write-asset: the target written again as a mesh file that uses the maps
// the run wrote. An OBJ target gives OUT (the target's text with its own
// "mtllib" and "usemtl" lines replaced) and an MTL file beside it (OUT with
// .mtl) holding one material; a glTF target gives OUT (.glb or .gltf), the
// target's file with the maps set as textures of its materials; an FBX or
// PLY target gives OUT as .glb, .gltf or .obj (with its MTL file) written
// from its mesh record, one material per target material. Each material
// takes the factors of the source material its maps are carried from (see
// asset_sources.hpp and the writers in mesh/).
//
// Which slot each map takes (AssetSlots), maps in command-line order:
//  - an @NAME map takes NAME, in the asset format's words: an MTL statement
//    for OBJ, a glTF slot for glTF (map_Kd and baseColor, map_Bump/bump/norm
//    and normal, map_Ke and emissive stand for each other; an FBX source's
//    baseColor, normal, occlusion and emissive are glTF's, and its metallic,
//    roughness and specular are map_Pm, map_Pr and map_Ks);
//  - then the first map read from a file takes the base colour (map_Kd,
//    baseColor) when no map took it;
//  - a map whose slot an earlier map took, or that has none in the target's
//    format, is written but not named in the asset (a warning line says so).
#include <cstdint>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "mesh/gltf_source.hpp"
#include "mesh/mesh.hpp"
#include "texture/replace_file.hpp"

namespace texshift {

// The reason --write-asset's path is refused (the error line's text), or
// empty: OUT must be .obj for an OBJ target, .glb or .gltf for a glTF
// target, and one of the three for another target, no map may be written as a tile set, and an OBJ asset's names (the
// MTL file's name on its "mtllib" line, the paths of the maps its MTL file
// names) may hold no control character, which would break their line. From
// the names alone.
std::string AssetPathError(const Options& options);

// The files --write-asset writes, in order: OUT, and for an OBJ target the
// MTL file beside it (a glTF asset writes nothing beside OUT: its buffers are
// embedded, its images referenced where they are). Empty without
// --write-asset. Every file an asset writes must be listed here: the run
// checks these against each other, the other outputs and every input.
std::vector<std::string> AssetFiles(const Options& options);

// Texture kind `kind` of the source's materials (an MTL statement for an OBJ
// source, a glTF slot for a glTF one) in the words of the target's format, as
// AssetSlots translates an @NAME map's NAME; empty when it has none there.
std::string TargetSlotOf(const Options& options, const std::string& kind);

// The slot of each map of `options` in the asset (empty: not named), and in
// `leftOut` one line for each map not named, saying why.
std::vector<std::string> AssetSlots(const Options& options, std::vector<std::string>& leftOut);

// What an asset is made from that was read with the target at the start of
// the run, so that the asset is of the mesh the run carried onto even if the
// file changes meanwhile, and where its materials' factors come from.
struct AssetSource {
  // An OBJ target's bytes as its parse read them (Mesh::keepText).
  const std::string* objText = nullptr;
  // A glTF target's file as read at the start (Mesh::gltfSource).
  const GltfSource* gltf = nullptr;
  // The target as read (an FBX or PLY target's asset is written from it;
  // its materials number a glTF target's materials) and the source.
  const Mesh* target = nullptr;
  const Mesh* source = nullptr;
  // Per map and per asset material (AssetSourceMaterials): the source
  // material whose factors the map's slot takes; empty, or -1: none.
  std::vector<std::vector<std::int32_t>> sourceMaterial;
};

// Whether the asset `options` asks for is made from an OBJ target's text
// (AssetSource::objText): --write-asset with an OBJ target.
bool AssetNeedsObjText(const Options& options);

// Writes asset file `file` (an index into AssetFiles) to pending.writePath
// (its final name pending.finalPath), from what `from` kept of the target
// and the maps' output paths; mapFiles holds, per map, where its output's
// bytes are now (its temporary file before the commit). Throws
// std::runtime_error with a one-line reason when what the target's format
// needs was not kept (an OBJ target's text, a glTF target's record) or the
// file cannot be written.
void WriteAssetFile(const Options& options, int file, const PendingFile& pending,
                    const std::vector<std::string>& mapFiles, const AssetSource& from);

}  // namespace texshift
