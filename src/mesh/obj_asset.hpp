#pragma once
// OBJ assets: the OBJ text of a written asset and the MTL file beside it
// that names the maps the run wrote.
#include <string>
#include <vector>

#include "mesh/material_factors.hpp"
#include "mesh/mesh.hpp"

namespace texshift {

// One texture an asset's material names: its MTL statement ("map_Kd",
// "map_Bump", ...), the path the MTL file gives it by, and the source
// material whose factors it takes (null: the map shows as it is).
struct MtlAssetMap {
  std::string statement;
  std::string path;
  const MaterialFactors* from = nullptr;
};

// One material of an asset's MTL file: its name and the maps it names.
struct MtlAssetMaterial {
  std::string name;
  std::vector<MtlAssetMap> maps;
};

// The MTL file's text for `materials`, in order: a comment line, then per
// material its "newmtl" line; "Kd" (the map_Kd map's source colour, else
// 1 1 1) and "d" when that source states an opacity; "Ks" and "Ns" when the
// first map with a source states them; then one line per map, an emissive
// map led by "Ke" (its source's emissive colour times its strength, else
// 1 1 1), a roughness or metalness map (map_Pr, map_Pm) by "Pr" or "Pm"
// (its source's factor, else 1): the factors each map is multiplied by.
// Names and paths must hold no control character (the caller checks).
std::string MtlAssetText(const std::vector<MtlAssetMaterial>& materials);

// An OBJ target's text `objText` (as read at the start of the run) with its
// "mtllib" and "usemtl" lines replaced: "mtllib <mtlName>" and "usemtl
// <material>" first, and "usemtl <material>" again after every object and
// group line, so that every face takes the one material.
std::string ObjAssetText(const std::string& objText, const std::string& mtlName, const std::string& material);

// The OBJ text of `mesh` (validated): "mtllib <mtlName>", every vertex
// ("v"), texture coordinate ("vt") and, when every corner has one, normal
// ("vn", all finite) as the arrays hold them (17 significant digits), then the faces in
// order, "usemtl materialNames[m]" before each run of faces of material m
// (one past mesh.materials: faces without one; missing names: "texshift").
// Throws std::runtime_error with a one-line reason for a position or
// texture coordinate that is not a finite number.
std::string ObjMeshText(const Mesh& mesh, const std::string& mtlName, const std::vector<std::string>& materialNames);

}  // namespace texshift
