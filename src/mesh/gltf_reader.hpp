#pragma once
#include <cstdint>
#include <string>

#include "mesh/mesh.hpp"

namespace texshift {

// Reads a glTF 2.0 file, `.gltf` (JSON, its buffers external files or data
// URIs) or, when `binary`, `.glb`, into the freshly constructed `mesh`: every
// triangle primitive (TRIANGLES, TRIANGLE_STRIP, TRIANGLE_FAN; points and
// lines are skipped) of every mesh of every node of the default scene (scene
// 0 when none is set), node transforms composed down the hierarchy and
// applied to positions and, by their inverse transpose, to normals (scaled to
// unit length). Faces come in node order (depth first, children in the
// file's order), then primitive order, then the primitive's own order.
//
// Each primitive's vertices are its own (nV, nTC grow by its vertex count);
// texture coordinates come from TEXCOORD_<uvSet>. glTF puts the UV origin at
// the top left of the image and OBJ at the bottom left: v is stored as 1 − v,
// so the same surface and texture as OBJ and as glTF give the same result.
// A primitive without that set gives its faces no texture coordinates (-1).
// Positions, texture coordinates, normals and tangents may be integers
// (KHR_mesh_quantization: signed or unsigned bytes or shorts for positions
// and texture coordinates, signed ones for normals and tangents), read as
// Component gives them (gltf_accessor.hpp); the node transforms dequantize
// positions, the textures' KHR_texture_transform texture coordinates.
// NORMAL fills flatN / flatFN. TANGENT (x, y, z and the bitangent sign w)
// fills cornerTangents (nF × 3 × 4), the direction mapped by the node's
// matrix (its linear part) and w negated where that matrix mirrors, when
// every primitive with faces has it; otherwise cornerTangents stays empty and
// the whole mesh's tangents are computed (MeshCornerFrames). When the file has materials, `materials`
// holds them in the file's order and faceMaterial each face's (-1 none), with
// textures of kinds "baseColor", "metallicRoughness", "normal", "occlusion",
// "emissive": an image file as its path (its URI percent-decoded, joined to the .gltf's folder), an
// embedded image (GLB buffer view or data URI) as bytes and media type,
// uvSet from the texture reference's texCoord (or its KHR_texture_transform's
// texCoord), transform from that extension (checked: gltf_extensions.hpp),
// and for "normal" normalScale from its scale (1 when the file gives none).
// A file requiring an extension the reader does not read is refused;
// extensions only used and not applied are named in mesh.readWarning.
//
// The file is read once (ReadGltfSource, gltf_source.hpp: its JSON, node
// hierarchy, expansion against mesh.readRoom and URIs, inside its folder
// unless mesh.allowOutsideFiles, checked before anything is expanded); when
// mesh.keepSource, mesh.gltfSource keeps that record for the asset writer.
// Fills counts and flat arrays only (not the matrices), prints nothing.
// Throws std::runtime_error with a one-line reason when the file cannot be
// read or parsed, or an index, count, offset, stride or component type does
// not fit the data the file really holds; nothing is read out of range.
void ReadGltf(const std::string& path, bool binary, std::int32_t uvSet, Mesh& mesh);

}  // namespace texshift
