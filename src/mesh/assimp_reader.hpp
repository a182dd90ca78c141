#pragma once
#include <cstdint>
#include <string>

#include "mesh/mesh.hpp"

namespace texshift {

// Reads a PLY (ASCII or binary) or FBX file through the Assimp scene library
// into the freshly constructed `mesh`: every mesh of every node, depth first
// from the root (children in the file's order), node transforms composed
// down the hierarchy and applied to positions and, by their inverse
// transpose, to normals (scaled to unit length). Polygons are cut into
// triangles, vertices are neither joined nor reordered, points and lines are
// skipped. Texture coordinates are the meshes' channel `uvSet` (u, v as
// stored: PLY and FBX put the UV origin at the bottom left, as OBJ does);
// a mesh without it gives its faces none (-1).
//
// PLY: per-vertex texture coordinates as "s t", "u v" or "texture_u
// texture_v"; a face element with a "texcoord" list (per-corner coordinates,
// which the library folds into one per vertex) is read by ReadPlyWith-
// FaceTexcoords instead. The header's counts are checked against the file's
// size before anything else reads it (CheckPlyCounts). No materials.
//
// FBX: `materials` holds the file's materials in order and faceMaterial
// each face's, with textures of kinds "baseColor" (diffuse or base colour),
// "normal", "metallic", "roughness", "occlusion" (ambient occlusion or light
// map), "emissive" and "specular": a file path (joined to the FBX file's
// folder when relative), or an embedded image's bytes with its media type
// ("image/<format hint>", or "image/x-argb8888" for uncompressed texels).
//
// Fills counts and flat arrays only (not the matrices), prints nothing.
// Throws std::runtime_error with a one-line reason (the library's own
// message where it refuses the file).
void ReadWithAssimp(const std::string& path, std::int32_t uvSet, Mesh& mesh);

}  // namespace texshift
