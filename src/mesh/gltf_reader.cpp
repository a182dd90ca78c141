/*
 * Reads a glTF file into the flat arrays of a mesh. ReadGltf loads and parses the source, checks
 * its extensions, then walks the scene and finally converts the materials. The walk carries each
 * node's world matrix on a stack and hands every primitive it meets to AddPrimitive, which appends
 * vertices and faces behind those already in the mesh. Indices are checked before use, and a
 * misfit ends the read with an exception that names the node, primitive or material. Whether
 * tangents survive is decided across primitives: one with faces but no tangents discards them for
 * the whole mesh.
 */
#include "mesh/gltf_reader.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <tiny_gltf.h>

#include "common/quoted.hpp"
#include "mesh/gltf_accessor.hpp"
#include "mesh/gltf_extensions.hpp"
#include "mesh/gltf_source.hpp"
#include "mesh/mesh_memory.hpp"
#include "mesh/node_transform.hpp"

namespace texshift {
namespace {

// Corner numbers are stored as signed 32-bit integers, so 2147483647 is the limit for corners, and
// a third of it, 715827882, for triangles and for vertices.
constexpr std::size_t kMaxCorners = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// A node's own transform: its matrix, or its translation, rotation and scale.
NodeMatrix LocalMatrix(const tinygltf::Node& node, int index) {
  // A matrix takes precedence over translation, rotation and scale. Either form must have exactly
  // its expected number of values, so a matrix of 12 numbers throws.
  const std::string name = "node " + std::to_string(index);
  if (!node.matrix.empty()) {
    if (node.matrix.size() != 16) Fail(name + ": a matrix of " + std::to_string(node.matrix.size()) + " numbers");
    NodeMatrix m;
    for (int k = 0; k < 16; ++k) m[static_cast<std::size_t>(k)] = node.matrix[static_cast<std::size_t>(k)];
    return m;
  }
  // These defaults are the identity transform. A part the node leaves out keeps its default, so a
  // node with only a translation still gets a valid rotation and scale.
  double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
  const auto take = [&](const std::vector<double>& from, double* to, std::size_t n, const char* what) {
    if (from.empty()) return;
    if (from.size() != n) Fail(name + ": a " + what + " of " + std::to_string(from.size()) + " numbers");
    for (std::size_t k = 0; k < n; ++k) to[k] = from[k];
  };
  take(node.translation, t, 3, "translation");
  take(node.rotation, q, 4, "rotation");
  take(node.scale, s, 3, "scale");
  // Returning the identity itself lets AddScene recognise it and skip a multiplication.
  if (node.translation.empty() && node.rotation.empty() && node.scale.empty()) return IdentityMatrix();
  return TrsMatrix(t, q, s);
}

// The corners of a primitive's triangles, as indices into its vertices.
std::vector<std::size_t> TriangleCorners(const tinygltf::Model& model, const tinygltf::Primitive& p,
                                         std::size_t vertices, const std::string& name) {
  std::vector<std::size_t> order;
  // Without an index accessor the vertices are used in their stored order, so the corner count is
  // the vertex count and each corner number is its own vertex.
  std::size_t n = vertices;
  CheckedAccessor indices;
  if (p.indices >= 0) {
    indices = CheckAccessor(model, p.indices, 1, IsIndexType, name + " indices");
    n = indices.count;
  }
  // Turns a corner number into a vertex number. The bound is checked here for each corner used, so
  // AddPrimitive can read attributes with the result without checking again.
  const auto at = [&](std::size_t i) {
    const std::size_t v = p.indices >= 0 ? IndexAt(indices, i) : i;
    if (v >= vertices) {
      Fail(name + ": index " + std::to_string(v) + " outside its " + std::to_string(vertices) + " vertices");
    }
    return v;
  };
  const int mode = p.mode < 0 ? TINYGLTF_MODE_TRIANGLES : p.mode;
  // Seven corners make 2 triangles in a list, the last corner being ignored, but 5 in a strip or
  // fan. The test for n >= 3 keeps the unsigned subtraction from wrapping on shorter input.
  const std::size_t triangles = mode == TINYGLTF_MODE_TRIANGLES ? n / 3 : (n >= 3 ? n - 2 : 0);
  // Comes before the reserve below, so that 3 * triangles stays within the corner limit and a huge
  // count is not allocated.
  if (triangles > kMaxCorners / 3) Fail(name + ": too many triangles for 32-bit indices");
  order.reserve(3 * triangles);
  for (std::size_t t = 0; t < triangles; ++t) {
    // These are positions in the corner sequence, not yet vertices. A strip gives 0 1 2, then 1 3
    // 2, then 2 3 4: the swap at odd t keeps all triangles facing the same way.
    std::size_t c[3];
    if (mode == TINYGLTF_MODE_TRIANGLES) {
      c[0] = 3 * t, c[1] = 3 * t + 1, c[2] = 3 * t + 2;
    } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
      // Every other triangle of a strip turns the other way round.
      c[0] = t, c[1] = t + 1 + t % 2, c[2] = t + 2 - t % 2;
    } else {
      // A fan gives 1 2 0, then 2 3 0. The shared corner comes last, which is the same turning
      // direction as 0 1 2 but starts the triangle at another corner.
      c[0] = t + 1, c[1] = t + 2, c[2] = 0;
    }
    for (std::size_t k : c) order.push_back(at(k));
  }
  return order;
}

// What one primitive adds to the mesh: its vertices (transformed), texture
// coordinates, normals and faces.
struct PrimitiveInput {
  // Borrowed from the model, which must outlive this record.
  const tinygltf::Primitive* primitive;
  NodeMatrix world;
  // Leads the error messages about this primitive.
  std::string name;
  bool tangents;  // whether every primitive so far gave TANGENT (cornerTangents is still filled)
};


// Returns whether its faces came with tangents (true when it adds none).
bool AddPrimitive(const tinygltf::Model& model, const PrimitiveInput& in, std::int32_t uvSet, Mesh& mesh) {
  // Checks the attributes and resolves the corners before it appends anything, then adds vertices,
  // faces, tangents and materials in that order. The mesh's counts on entry are the offsets for
  // this primitive's indices.
  const tinygltf::Primitive& p = *in.primitive;
  const int mode = p.mode < 0 ? TINYGLTF_MODE_TRIANGLES : p.mode;
  if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP && mode != TINYGLTF_MODE_TRIANGLE_FAN) {
    return true;  // points and lines have no surface
  }
  const auto attribute = [&](const std::string& key) {
    const auto it = p.attributes.find(key);
    return it == p.attributes.end() ? -1 : it->second;
  };
  const int positionIndex = attribute("POSITION");
  if (positionIndex < 0) Fail(in.name + ": no POSITION");
  const CheckedAccessor pos = CheckAccessor(model, positionIndex, 3, IsQuantizedType, in.name + " POSITION");
  const std::size_t n = pos.count;
  const std::string uvKey = "TEXCOORD_" + std::to_string(uvSet);
  CheckedAccessor uv, normal, tangent;
  const bool hasUv = attribute(uvKey) >= 0, hasNormal = attribute("NORMAL") >= 0;
  const bool hasTangent = attribute("TANGENT") >= 0;
  // Integer attributes (KHR_mesh_quantization) are read as their values, or
  // for normalized ones their values over the type's largest; the node
  // transform and the texture transform the file gives them dequantize them.
  if (hasUv) uv = CheckAccessor(model, attribute(uvKey), 2, IsQuantizedType, in.name + " " + uvKey);
  if (hasNormal) normal = CheckAccessor(model, attribute("NORMAL"), 3, IsDirectionType, in.name + " NORMAL");
  if (hasTangent) tangent = CheckAccessor(model, attribute("TANGENT"), 4, IsDirectionType, in.name + " TANGENT");
  // One vertex index reads all attributes below, so a shorter attribute would be read past its
  // end.
  if ((hasUv && uv.count != n) || (hasNormal && normal.count != n) || (hasTangent && tangent.count != n)) {
    Fail(in.name + ": its attributes have different counts");
  }
  const std::vector<std::size_t> corners = TriangleCorners(model, p, n, in.name);
  // Written as subtractions so that the sums cannot overflow. The right-hand sides do not wrap,
  // because earlier calls kept nV and flatF within the same limits.
  if (n > kMaxCorners / 3 - static_cast<std::size_t>(mesh.nV) ||
      corners.size() > kMaxCorners - mesh.flatF.size()) {
    Fail(in.name + ": too many vertices or faces for 32-bit indices");
  }

  // Taken before the counts grow. The three can differ: after a primitive of 4 vertices without
  // texture coordinates or normals, the next one has vBase 4 but tBase and nBase 0, so its vertex
  // 2 becomes position 6 and texture coordinate 2.
  const std::int32_t vBase = mesh.nV, tBase = mesh.nTC, nBase = mesh.nN;
  const VertexTransform world = MakeVertexTransform(in.world);
  for (std::size_t i = 0; i < n; ++i) {
    const double v[3] = {Component(pos, i, 0), Component(pos, i, 1), Component(pos, i, 2)};
    AppendPoint(world, v, mesh.flatV);
    if (hasUv) {
      mesh.flatTC.push_back(Component(uv, i, 0));
      // Moves the origin from the top of the image to the bottom: 0.25 is stored as 0.75.
      mesh.flatTC.push_back(1.0 - Component(uv, i, 1));
    }
    if (hasNormal) {
      const double m[3] = {Component(normal, i, 0), Component(normal, i, 1), Component(normal, i, 2)};
      AppendNormal(world, m, mesh.flatN);
    }
  }
  const std::int32_t count = static_cast<std::int32_t>(n);
  // Texture coordinates and normals are counted only when they were appended, so each count stays
  // in step with its array.
  mesh.nV += count;
  if (hasUv) mesh.nTC += count;
  if (hasNormal) mesh.nN += count;
  for (std::size_t c : corners) {
    const std::int32_t local = static_cast<std::int32_t>(c);
    // All three index arrays grow by one entry per corner, with -1 where the primitive lacks the
    // attribute. This keeps them the same length across primitives with different attributes.
    mesh.flatF.push_back(vBase + local);
    mesh.flatFTC.push_back(hasUv ? tBase + local : -1);
    mesh.flatFN.push_back(hasNormal ? nBase + local : -1);
  }
  // Tangents are stored per corner, four numbers each, not per vertex. Once an earlier primitive
  // has lacked them nothing more is added, as a partial array would no longer line up with the
  // faces.
  if (hasTangent && in.tangents) {
    for (std::size_t c : corners) {
      const double t[4] = {Component(tangent, c, 0), Component(tangent, c, 1), Component(tangent, c, 2),
                           Component(tangent, c, 3)};
      AppendTangent(world, t, mesh.cornerTangents);
    }
  }
  const std::size_t faces = corners.size() / 3;
  // faceMaterial gets one entry per face when the file has materials and stays empty otherwise.
  // Negative references are all stored as -1.
  if (!model.materials.empty()) {
    if (p.material >= static_cast<int>(model.materials.size())) {
      Fail(in.name + ": material " + std::to_string(p.material) + " does not exist");
    }
    mesh.faceMaterial.insert(mesh.faceMaterial.end(), faces, p.material < 0 ? -1 : p.material);
  }
  mesh.nF += static_cast<std::int32_t>(faces);
  // A primitive without faces counts as having tangents, since it leaves no corner without one and
  // should not discard those of the others.
  return hasTangent || faces == 0;
}

// Walks the default scene's nodes depth first, each node's transform
// composed onto its parent's, adding every primitive of every node's mesh.
void AddScene(const tinygltf::Model& model, std::int32_t uvSet, Mesh& mesh) {
  if (model.scenes.empty()) Fail("the file holds no scene");
  // A file that names no default scene is read from scene 0.
  const int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
  if (static_cast<std::size_t>(sceneIndex) >= model.scenes.size()) {
    Fail("scene " + std::to_string(sceneIndex) + " does not exist");
  }
  const tinygltf::Scene& scene = model.scenes[static_cast<std::size_t>(sceneIndex)];
  // A node reached twice would make the hierarchy a graph (or a loop).
  std::vector<bool> seen(model.nodes.size(), false);
  // Holds nodes still to visit, each with its parent's world matrix. An explicit stack keeps deep
  // hierarchies from using up the call stack.
  std::vector<std::pair<int, NodeMatrix>> stack;
  // Tangents are kept only while every primitive with faces has them.
  bool tangents = true;
  // Pushed in reverse because the last entry is taken first: roots 0 and 3 are pushed as 3, 0 and
  // visited as 0, 3.
  for (auto it = scene.nodes.rbegin(); it != scene.nodes.rend(); ++it) stack.emplace_back(*it, IdentityMatrix());
  while (!stack.empty()) {
    // A copy, not a reference, because the pop on the next line destroys the entry.
    const auto [index, parent] = stack.back();
    stack.pop_back();
    if (index < 0 || static_cast<std::size_t>(index) >= model.nodes.size()) {
      Fail("node " + std::to_string(index) + " does not exist");
    }
    // Also what ends the walk on a loop: without it a node that is its own descendant would be
    // pushed again without end.
    if (seen[static_cast<std::size_t>(index)]) Fail("node " + std::to_string(index) + " is reached twice");
    seen[static_cast<std::size_t>(index)] = true;
    const tinygltf::Node& node = model.nodes[static_cast<std::size_t>(index)];
    const NodeMatrix local = LocalMatrix(node, index);
    // An identity on either side passes the other matrix through unchanged, without a
    // multiplication or its rounding. Otherwise the parent stands on the left, so the node's own
    // transform applies first.
    const NodeMatrix world = IsIdentity(local) ? parent : IsIdentity(parent) ? local : Multiply(parent, local);
    if (node.mesh >= 0) {
      if (static_cast<std::size_t>(node.mesh) >= model.meshes.size()) {
        Fail("node " + std::to_string(index) + ": mesh " + std::to_string(node.mesh) + " does not exist");
      }
      const tinygltf::Mesh& m = model.meshes[static_cast<std::size_t>(node.mesh)];
      for (std::size_t k = 0; k < m.primitives.size(); ++k) {
        const std::string name = "mesh " + std::to_string(node.mesh) + " primitive " + std::to_string(k);
        // Passes the current state of tangents along. It can only change to false, so after the
        // first primitive with faces but no tangents, later ones append none.
        if (!AddPrimitive(model, PrimitiveInput{&m.primitives[k], world, name, tangents}, uvSet, mesh)) {
          tangents = false;
          // Drops what earlier primitives had stored, so the array ends up either complete or
          // empty. The shrink asks for its memory back while the rest of the scene is still being
          // read.
          mesh.cornerTangents.clear();
          mesh.cornerTangents.shrink_to_fit();
        }
      }
    }
    // Reversed like the roots, so children are visited in the file's order, each with its whole
    // subtree before the next sibling.
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.emplace_back(*it, world);
  }
}

// The mode a sampler's wrapS or wrapT value names; REPEAT for any other
// value (glTF allows only the three, and REPEAT is its default).
WrapMode GltfWrapMode(int value) {
  if (value == TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE) return WrapMode::ClampToEdge;
  if (value == TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT) return WrapMode::MirroredRepeat;
  return WrapMode::Repeat;
}

// The texture a material's reference names as kind `kind` (its index,
// texCoord and extensions), its image found and checked, its sampler's wrap
// modes and its texture transform read.
void AddTexture(const tinygltf::Model& model, int textureIndex, int texCoord, const tinygltf::ExtensionMap& extensions,
                const char* kind, const GltfSource& file, MeshMaterial& out) {
  // A negative index means the material has no such texture, so nothing is added to out.textures.
  // AddMaterials relies on this when it sets the normal scale.
  if (textureIndex < 0) return;
  const std::string name = Quoted(out.name) + " " + kind;
  if (static_cast<std::size_t>(textureIndex) >= model.textures.size()) {
    Fail("material " + name + ": texture " + std::to_string(textureIndex) + " does not exist");
  }
  const int source = model.textures[static_cast<std::size_t>(textureIndex)].source;
  if (source < 0 || static_cast<std::size_t>(source) >= model.images.size()) {
    Fail("material " + name + ": image " + std::to_string(source) + " does not exist");
  }
  const tinygltf::Image& image = model.images[static_cast<std::size_t>(source)];
  MaterialTexture t;
  t.kind = kind;
  // Set before ReadTextureTransform, which replaces it when the extension names a texCoord of its
  // own.
  t.uvSet = texCoord;
  ReadTextureTransform(extensions, "material \"" + Quoted(out.name) + "\" " + kind, t.transform, t.uvSet);
  const int sampler = model.textures[static_cast<std::size_t>(textureIndex)].sampler;
  // Without a sampler, t.wrap keeps its initial value.
  if (sampler >= 0) {
    if (static_cast<std::size_t>(sampler) >= model.samplers.size()) {
      Fail("material " + name + ": sampler " + std::to_string(sampler) + " does not exist");
    }
    const tinygltf::Sampler& s = model.samplers[static_cast<std::size_t>(sampler)];
    t.wrap = WrapModes{GltfWrapMode(s.wrapS), GltfWrapMode(s.wrapT)};
  }
  // The image comes from one of three places: a buffer view, a file named by its URI, or bytes the
  // model already holds. The first and last record the image's index and media type, the file case
  // a path.
  if (image.bufferView >= 0) {
    const auto bytes = ViewBytes(model, image.bufferView, "image " + std::to_string(source));
    // Copied, because the model these bytes may lie in is local to ReadGltf and gone when it
    // returns.
    t.bytes.assign(bytes.first, bytes.first + bytes.second);
    t.mimeType = image.mimeType;
    t.image = source;
  } else if (!image.uri.empty()) {
    // imageFiles is indexed by image number and preferred. The URI as written is used when the
    // list has no entry for this image.
    t.path = static_cast<std::size_t>(source) < file.imageFiles.size() ? file.imageFiles[static_cast<std::size_t>(source)] : image.uri;
  } else {
    t.bytes = image.image;
    t.mimeType = image.mimeType;
    t.image = source;
  }
  out.textures.push_back(std::move(t));
}

// The factors and settings of material `m`, glTF's defaults where it
// leaves them out (the library fills them in). An emissive strength that is
// not a number is left unset.
MaterialFactors FactorsOf(const tinygltf::Material& m) {
  MaterialFactors f;
  const auto& pbr = m.pbrMetallicRoughness;
  // Guards against vectors shorter than expected: a base colour of three numbers gives an opacity
  // of 1 instead of a read past the end.
  const auto at = [](const std::vector<double>& v, std::size_t i, double fallback) { return i < v.size() ? v[i] : fallback; };
  f.baseColor = std::array<double, 3>{at(pbr.baseColorFactor, 0, 1.0), at(pbr.baseColorFactor, 1, 1.0), at(pbr.baseColorFactor, 2, 1.0)};
  f.opacity = at(pbr.baseColorFactor, 3, 1.0);
  f.metallic = pbr.metallicFactor;
  f.roughness = pbr.roughnessFactor;
  f.emissive = std::array<double, 3>{at(m.emissiveFactor, 0, 0.0), at(m.emissiveFactor, 1, 0.0), at(m.emissiveFactor, 2, 0.0)};
  const auto strength = m.extensions.find("KHR_materials_emissive_strength");
  // The tests run from the outside in, so the value is fetched only from an object that has it.
  if (strength != m.extensions.end() && strength->second.IsObject() && strength->second.Has("emissiveStrength")) {
    const tinygltf::Value& v = strength->second.Get("emissiveStrength");
    if (v.IsNumber()) f.emissiveStrength = v.GetNumberAsDouble();
  }
  f.occlusionStrength = m.occlusionTexture.strength;
  f.alphaMode = m.alphaMode;
  f.alphaCutoff = m.alphaCutoff;
  f.doubleSided = m.doubleSided;
  return f;
}

// Keeps the file's order and adds one entry per material, even one without textures, because
// faceMaterial holds the file's material indices.
void AddMaterials(const tinygltf::Model& model, const GltfSource& source, Mesh& mesh) {
  for (const tinygltf::Material& m : model.materials) {
    MeshMaterial out;
    out.name = m.name;
    out.factors = FactorsOf(m);
    const auto& pbr = m.pbrMetallicRoughness;
    AddTexture(model, pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord, pbr.baseColorTexture.extensions,
               "baseColor", source, out);
    AddTexture(model, pbr.metallicRoughnessTexture.index, pbr.metallicRoughnessTexture.texCoord,
               pbr.metallicRoughnessTexture.extensions, "metallicRoughness", source, out);
    AddTexture(model, m.normalTexture.index, m.normalTexture.texCoord, m.normalTexture.extensions, "normal", source,
               out);
    // With an index of 0 or more, AddTexture either appended the normal texture or threw, so
    // back() is that texture. Without the test it would be an earlier texture, or undefined on an
    // empty list.
    if (m.normalTexture.index >= 0) out.textures.back().normalScale = m.normalTexture.scale;
    AddTexture(model, m.occlusionTexture.index, m.occlusionTexture.texCoord, m.occlusionTexture.extensions,
               "occlusion", source, out);
    AddTexture(model, m.emissiveTexture.index, m.emissiveTexture.texCoord, m.emissiveTexture.extensions, "emissive",
               source, out);
    mesh.materials.push_back(std::move(out));
  }
}

}  // namespace

void ReadGltf(const std::string& path, bool binary, std::int32_t uvSet, Mesh& mesh) {
  // Shared ownership lets the mesh keep the source at the end without copying it.
  const auto source =
      std::make_shared<const GltfSource>(ReadGltfSource(path, binary, GltfReadSettings{ReadingRoomOf(mesh.readRoom), mesh.allowOutsideFiles}));
  tinygltf::Model model;
  ParseGltfSource(*source, model);
  // Done before the scene is read, so a file that requires a refused extension throws before any
  // geometry is added.
  mesh.readWarning = CheckGltfExtensions(model);
  AddScene(model, uvSet, mesh);
  if (!model.materials.empty()) AddMaterials(model, *source, mesh);
  // Primitives without normals have filled flatFN with -1. If no corner has a normal the array is
  // cleared, so that empty means none. In a mixed file it stays, and -1 marks the corners that
  // lack one.
  bool anyNormal = false;
  for (std::int32_t i : mesh.flatFN) anyNormal = anyNormal || i >= 0;
  if (!anyNormal) mesh.flatFN.clear();
  // Otherwise the source is released when this function returns.
  if (mesh.keepSource) mesh.gltfSource = source;
}

}  // namespace texshift
