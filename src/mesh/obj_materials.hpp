#pragma once
// The materials an OBJ file names ("mtllib", "usemtl") and which one each
// face uses, for the extended form. Internal to the mesh folder: used by
// ParseObjFiles and TakeParsedObj when Mesh::readMaterials is set.
#include <string>

#include "mesh/mesh.hpp"

namespace texshift {

// Notes in `mesh` the material libraries (mesh.materialLibraries: the names
// of each "mtllib" line, split at blanks, in file order) and the
// materials (mesh.materials: one per "usemtl" name, in order of first use,
// no textures) of the OBJ text `text`, lines split as the OBJ library splits
// them. Rewrites `text` in place, each line keeping its length, so that the
// library's per-face smoothing group carries the material: every "s" line is
// blanked and every "usemtl" line becomes "s K" (K = 1 + the material's index;
// "s 0" for a "usemtl" without a name). Throws std::runtime_error when a
// "usemtl" line is too short to hold its K (more than 99,999 materials).
void NoteObjMaterials(std::string& text, Mesh& mesh);

// Fills mesh.faceMaterial (nF entries, -1 for a face before any "usemtl" or
// after one without a name) from the smoothing groups of the faces taken
// (the shapes' faces in file order, as TakeParsedObj takes them), on text
// NoteObjMaterials rewrote; left empty when the mesh has no materials.
// `taken` is how many shapes TakeParsedObj takes; nF must be set.
void TakeFaceMaterials(Mesh& mesh, std::size_t taken);

}  // namespace texshift
