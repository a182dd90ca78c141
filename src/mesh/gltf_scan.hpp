#pragma once
// What the glTF reader learns from a file's JSON before any library parses
// the model or any buffer is read (gltf_source.cpp): the node hierarchy's
// shape, what the default scene expands to, which buffers are used.
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace texshift {

// Refuses, with std::runtime_error naming the node, node children that do not
// exist, a node listed as its own child, a node with two parents, a node that
// is its own descendant, and chains of children deeper than `maxDepth`.
// `doc` is the parsed JSON of a glTF file (anything: what is not of the
// expected shape is left to the model parser).
void CheckNodeHierarchy(const nlohmann::json& doc, int maxDepth);

// What the default scene (scene 0 when none is set) expands to when every
// node's mesh is instanced: the vertices and triangles of its triangle
// primitives, from their accessors' counts (saturating at UINT64_MAX).
// Expects a hierarchy CheckNodeHierarchy accepted.
struct SceneCounts {
  std::uint64_t vertices = 0;
  std::uint64_t faces = 0;
};
SceneCounts CountScene(const nlohmann::json& doc);

// Per buffer of `doc`: whether a buffer view that an accessor (its data or
// its sparse indices and values) or an image reads lies in it.
std::vector<bool> UsedBuffers(const nlohmann::json& doc);

}  // namespace texshift
