#pragma once
// --write-asset: the target written again as a mesh file that uses the maps
// the run wrote. An OBJ target gives OUT (the target's text with its own
// "mtllib" and "usemtl" lines replaced) and an MTL file beside it (OUT with
// .mtl) holding one material; a glTF target gives OUT (.glb or .gltf), the
// target's file with the maps set as textures of its materials.
//
// Which slot each map takes (AssetSlots), maps in command-line order:
//  - an @NAME map takes NAME, in the target format's words: an MTL statement
//    for OBJ, a glTF slot for glTF (map_Kd and baseColor, map_Bump/bump/norm
//    and normal, map_Ke and emissive stand for each other);
//  - then the first map read from a file takes the base colour (map_Kd,
//    baseColor) when no map took it;
//  - a map whose slot an earlier map took, or that has none in the target's
//    format, is written but not named in the asset (a warning line says so).
#include <string>
#include <vector>

#include "app/options.hpp"
#include "mesh/gltf_source.hpp"
#include "texture/replace_file.hpp"

namespace texshift {

// The reason --write-asset's path is refused (the error line's text), or
// empty: OUT must be .obj for an OBJ target and .glb or .gltf for a glTF
// target, and no map may be written as a tile set. From the names alone.
std::string AssetPathError(const Options& options);

// The files --write-asset writes, in order: OUT, and for an OBJ target the
// MTL file beside it. Empty without --write-asset.
std::vector<std::string> AssetFiles(const Options& options);

// The slot of each map of `options` in the asset (empty: not named), and in
// `leftOut` one line for each map not named, saying why.
std::vector<std::string> AssetSlots(const Options& options, std::vector<std::string>& leftOut);

// Writes asset file `file` (an index into AssetFiles) to pending.writePath
// (its final name pending.finalPath), from the target mesh file and the
// maps' output paths; mapFiles holds, per map, where its output's bytes are
// now (its temporary file before the commit). A glTF target is written from
// `gltfTarget`, the file as read at the start of the run (Mesh::gltfSource),
// which must be given then. Throws std::runtime_error with a one-line reason
// when the target cannot be read again or the file cannot be written.
void WriteAssetFile(const Options& options, int file, const PendingFile& pending,
                    const std::vector<std::string>& mapFiles, const GltfSource* gltfTarget);

}  // namespace texshift
