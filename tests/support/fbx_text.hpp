#pragma once
// ASCII FBX files written by hand, with the GlobalSettings a test asks for,
// for the tests of how the reader applies an FBX file's units and axes.
#include <string>

#include "mesh_formats.hpp"

namespace texshift::testing {

// An FBX file's GlobalSettings: UnitScaleFactor (centimetres per unit) and
// the up, front and coordinate axes (0 x, 1 y, 2 z) with their signs.
struct FbxGlobals {
  double unitCentimetres = 1.0;
  int upAxis = 1, upSign = 1, frontAxis = 2, frontSign = 1, coordAxis = 0, coordSign = 1;
};

// The text of an FBX 7.4 file with `globals` and one model of mesh `m`
// (per-vertex UVs, triangles), its positions as given and its UVs by polygon
// corner; with `normals` (3 per vertex of m, or empty for none) a normal
// layer by polygon corner too. Every float is written so it reads back exactly.
std::string FbxText(const TestMesh& m, const FbxGlobals& globals, const std::vector<float>& normals = {});

}  // namespace texshift::testing
