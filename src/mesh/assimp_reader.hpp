#pragma once
#include <cstdint>
#include <string>

#include "mesh/mesh.hpp"

namespace texshift {

// Reads an FBX file through the Assimp scene library, or a PLY file (ASCII or binary)
// into the freshly constructed `mesh`: every mesh of every node, depth first
// from the root (children in the file's order), node transforms composed
// down the hierarchy and applied to positions and, by their inverse
// transpose, to normals (scaled to unit length). Polygons are cut into
// triangles, vertices are neither joined nor reordered, points and lines are
// skipped. Texture coordinates are the meshes' channel `uvSet` (u, v as
// stored: PLY and FBX put the UV origin at the bottom left, as OBJ does);
// a mesh without it gives its faces none (-1).
//
// PLY: the header (ReadPlyHeader) and its counts are checked against the
// file's size first (CheckPlyCounts), then the file is read by ReadPly, not by Assimp: its PLY
// importer folds per-corner texture coordinates into one per vertex and, on
// some malformed binary files, corrupts its heap or reads without end.
// No materials.
//
// FBX: the file is first scanned (ScanFbx: nesting, the models' parent
// links), an ASCII file's embedded images put in standard base64
// (FbxWithStandardContent), and the library run on those bytes on a
// thread with a stack of its own, large enough for every depth the scan
// admits; the vertices and faces its nodes
// expand to are checked against the memory the process can take
// (RequireMeshFits) before any is copied. `materials` holds the file's materials in order and faceMaterial
// each face's, with textures of kinds "baseColor" (diffuse or base colour),
// "normal", "metallic", "roughness", "occlusion" (ambient occlusion or light
// map), "emissive" and "specular": a file path (joined to the FBX file's
// folder when relative), or an embedded image's bytes with its media type
// ("image/<format hint>", or "image/x-argb8888" for uncompressed texels).
//
// FBX units and axes: the file's GlobalSettings (UnitScaleFactor, the up,
// front and coordinate axes with their signs; FBX's defaults, centimetres
// and +Y up, where it says nothing) are applied on top of the node
// transforms, so that points and normals come in metres with +Y up, +Z
// front and +X right (glTF's axes; see fbx_units.hpp); a left-handed axis
// set also takes each face's corners in the other order, so that faces keep
// the side their normals point to. `conversion` says what was converted.
// Settings that name no unit or axis set are refused.
//
// Fills counts and flat arrays only (not the matrices), prints nothing.
// Throws std::runtime_error with a one-line reason (the library's own
// message where it refuses the file).
void ReadWithAssimp(const std::string& path, std::int32_t uvSet, Mesh& mesh);

}  // namespace texshift
