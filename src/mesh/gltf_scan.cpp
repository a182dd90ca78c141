#include "mesh/gltf_scan.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace texshift {
namespace {

using nlohmann::json;

// The array `key` of `o`, or an empty one.
const json& ArrayOf(const json& o, const char* key) {
  static const json empty = json::array();
  if (!o.is_object()) return empty;
  const auto it = o.find(key);
  return it != o.end() && it->is_array() ? *it : empty;
}

// The non-negative integer `key` of `o`, or -1 when absent or not one.
std::int64_t IndexOf(const json& o, const char* key) {
  if (!o.is_object()) return -1;
  const auto it = o.find(key);
  if (it == o.end()) return -1;
  if (it->is_number_unsigned()) {
    const std::uint64_t v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return std::max<std::int64_t>(-1, it->get<std::int64_t>());
  return -1;
}

std::uint64_t CountOf(const json& o) {
  const std::int64_t n = IndexOf(o, "count");
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string Node(std::size_t i) { return "node " + std::to_string(i); }

// The vertices and triangles one instance of each mesh adds.
std::vector<SceneCounts> MeshCounts(const json& doc) {
  const json& accessors = ArrayOf(doc, "accessors");
  const auto accessorCount = [&](std::int64_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < accessors.size()
               ? CountOf(accessors[static_cast<std::size_t>(index)])
               : 0;
  };
  std::vector<SceneCounts> out;
  for (const json& mesh : ArrayOf(doc, "meshes")) {
    SceneCounts c;
    for (const json& p : ArrayOf(mesh, "primitives")) {
      const std::int64_t mode = p.is_object() && p.contains("mode") ? IndexOf(p, "mode") : 4;
      if (mode != 4 && mode != 5 && mode != 6) continue;
      const auto attributes = p.is_object() ? p.find("attributes") : p.end();
      const std::uint64_t n =
          p.is_object() && attributes != p.end() ? accessorCount(IndexOf(*attributes, "POSITION")) : 0;
      const std::uint64_t corners = IndexOf(p, "indices") >= 0 ? accessorCount(IndexOf(p, "indices")) : n;
      c.vertices = SaturatingAdd(c.vertices, n);
      c.faces = SaturatingAdd(c.faces, mode == 4 ? corners / 3 : corners >= 3 ? corners - 2 : 0);
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

void CheckNodeHierarchy(const json& doc, int maxDepth) {
  const json& nodes = ArrayOf(doc, "nodes");
  const std::size_t n = nodes.size();
  constexpr std::size_t kNone = SIZE_MAX;
  std::vector<std::size_t> parent(n, kNone);
  for (std::size_t i = 0; i < n; ++i) {
    for (const json& child : ArrayOf(nodes[i], "children")) {
      const std::int64_t c = child.is_number_integer() ? child.get<std::int64_t>() : -1;
      if (c < 0 || static_cast<std::size_t>(c) >= n) {
        throw std::runtime_error(Node(i) + ": child " + (c < 0 ? child.dump().substr(0, 40) : std::to_string(c)) +
                                 " does not exist");
      }
      const std::size_t k = static_cast<std::size_t>(c);
      if (k == i) throw std::runtime_error(Node(i) + " is its own child");
      if (parent[k] != kNone) {
        throw std::runtime_error(Node(k) + " has two parents, " + Node(parent[k]) + " and " + Node(i));
      }
      parent[k] = i;
    }
  }
  // Each node has at most one parent now, so walking up from a node either
  // ends at a root or comes back round to a node of the walk; depth[i] caches
  // what is known (0: not yet), so each node is walked up once.
  std::vector<int> depth(n, 0);
  std::vector<std::size_t> walk;
  std::vector<std::size_t> stamp(n, kNone);
  for (std::size_t i = 0; i < n; ++i) {
    walk.clear();
    std::size_t at = i;
    while (at != kNone && depth[at] == 0) {
      if (stamp[at] == i) throw std::runtime_error(Node(at) + " is its own descendant");
      stamp[at] = i;
      walk.push_back(at);
      at = parent[at];
    }
    int d = at == kNone ? 0 : depth[at];
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      depth[*it] = ++d;
      if (d > maxDepth) {
        throw std::runtime_error(Node(*it) + ": node children nest deeper than " + std::to_string(maxDepth));
      }
    }
  }
}

SceneCounts CountScene(const json& doc) {
  const json& scenes = ArrayOf(doc, "scenes");
  const json& nodes = ArrayOf(doc, "nodes");
  std::int64_t sceneIndex = IndexOf(doc, "scene");
  if (sceneIndex < 0) sceneIndex = 0;
  SceneCounts total;
  if (static_cast<std::size_t>(sceneIndex) >= scenes.size()) return total;
  const std::vector<SceneCounts> meshes = MeshCounts(doc);
  // Every node is counted as often as the scene reaches it; with one parent
  // at most and no loops, that is once per listing of its root.
  std::vector<std::size_t> stack;
  for (const json& root : ArrayOf(scenes[static_cast<std::size_t>(sceneIndex)], "nodes")) {
    if (root.is_number_integer() && root.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(root.get<std::int64_t>()) < nodes.size()) {
      stack.push_back(static_cast<std::size_t>(root.get<std::int64_t>()));
    }
  }
  std::uint64_t visits = 0;
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    // A root listed many times is refused by the reader after this count;
    // the walk stops well before it grows past what the scene could hold.
    if (++visits > 16 * nodes.size() + 16) break;
    const std::int64_t mesh = IndexOf(nodes[i], "mesh");
    if (mesh >= 0 && static_cast<std::size_t>(mesh) < meshes.size()) {
      total.vertices = SaturatingAdd(total.vertices, meshes[static_cast<std::size_t>(mesh)].vertices);
      total.faces = SaturatingAdd(total.faces, meshes[static_cast<std::size_t>(mesh)].faces);
    }
    for (const json& child : ArrayOf(nodes[i], "children")) {
      const std::int64_t c = child.is_number_integer() ? child.get<std::int64_t>() : -1;
      if (c >= 0 && static_cast<std::size_t>(c) < nodes.size()) stack.push_back(static_cast<std::size_t>(c));
    }
  }
  return total;
}

std::vector<bool> UsedBuffers(const json& doc) {
  const json& views = ArrayOf(doc, "bufferViews");
  std::vector<bool> used(ArrayOf(doc, "buffers").size(), false);
  const auto use = [&](std::int64_t view) {
    if (view < 0 || static_cast<std::size_t>(view) >= views.size()) return;
    const std::int64_t buffer = IndexOf(views[static_cast<std::size_t>(view)], "buffer");
    if (buffer >= 0 && static_cast<std::size_t>(buffer) < used.size()) used[static_cast<std::size_t>(buffer)] = true;
  };
  for (const json& a : ArrayOf(doc, "accessors")) {
    use(IndexOf(a, "bufferView"));
    if (a.is_object() && a.contains("sparse") && a["sparse"].is_object()) {
      const json& sparse = a["sparse"];
      for (const char* part : {"indices", "values"}) {
        if (sparse.contains(part)) use(IndexOf(sparse[part], "bufferView"));
      }
    }
  }
  for (const json& image : ArrayOf(doc, "images")) use(IndexOf(image, "bufferView"));
  return used;
}

}  // namespace texshift
