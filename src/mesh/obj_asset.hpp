#pragma once
// OBJ assets: the OBJ text of a written asset and the MTL file beside it
// that names the maps the run wrote.
#include <string>
#include <vector>

namespace texshift {

// One texture an asset's material names: its MTL statement ("map_Kd",
// "map_Bump", ...) and the path the MTL file gives it by.
struct MtlAssetMap {
  std::string statement;
  std::string path;
};

// One material of an asset's MTL file: its name and the maps it names.
struct MtlAssetMaterial {
  std::string name;
  std::vector<MtlAssetMap> maps;
};

// The MTL file's text for `materials`, in order: a comment line, then per
// material its "newmtl" line, "Kd 1 1 1", and one line per map (an emissive
// map led by "Ke 1 1 1", which it is multiplied by). Names and paths must
// hold no control character (the caller checks).
std::string MtlAssetText(const std::vector<MtlAssetMaterial>& materials);

// An OBJ target's text `objText` (as read at the start of the run) with its
// "mtllib" and "usemtl" lines replaced: "mtllib <mtlName>" and "usemtl
// <material>" first, and "usemtl <material>" again after every object and
// group line, so that every face takes the one material.
std::string ObjAssetText(const std::string& objText, const std::string& mtlName, const std::string& material);

}  // namespace texshift
