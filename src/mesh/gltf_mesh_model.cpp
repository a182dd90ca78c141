/*
 * Builds a complete glTF model from a mesh record in one pass over its faces. Each corner's index
 * triple is looked up in a hash map: a new triple appends one vertex to the float arrays, a known
 * one reuses that vertex's number, and the number goes to the index list of the face's material.
 * AddAccessor then appends the arrays to buffer 0, which has to exist by then. Primitives share
 * the vertex accessors and differ in their indices and material. Materials are written last, in
 * the numbering the primitives already refer to.
 */
#include "mesh/gltf_mesh_model.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace texshift {
namespace {

// One glTF vertex: a corner's vertex, texture-coordinate and normal indices.
using CornerKey = std::array<std::int32_t, 3>;

// Mixes the three indices in turn, so their order counts. An index of -1 becomes 4294967295
// through the unsigned cast, which is well defined. A collision costs time but not correctness,
// because the map still compares the whole key.
struct CornerHash {
  std::size_t operator()(const CornerKey& k) const {
    std::uint64_t h = static_cast<std::uint32_t>(k[0]);
    h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(k[1]);
    h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(k[2]);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// The range is tested before the cast because converting a double beyond float's range is
// undefined: 1e39 throws, while a value too small for a float simply rounds towards 0.
float ToFloat(double v, const char* what) {
  if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) {
    throw std::runtime_error(std::string("a ") + what + " is not a finite number a glTF file can hold");
  }
  return static_cast<float>(v);
}

// Whether every corner has a normal of a length that normalises.
bool UsableNormals(const Mesh& mesh) {
  // One normal index per corner is required. A single missing, out of range or near-zero normal
  // makes the whole mesh go without normals, since the primitives share one vertex layout.
  if (mesh.flatFN.size() != 3 * static_cast<std::size_t>(mesh.nF)) return false;
  for (const std::int32_t n : mesh.flatFN) {
    if (n < 0 || n >= mesh.nN) return false;
    const double* p = mesh.flatN.data() + 3 * static_cast<std::size_t>(n);
    const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (!std::isfinite(length) || length < 1e-12) return false;
  }
  return true;
}

// Appends `count` values of `components` floats (or 32-bit indices) from
// `data` to buffer 0 as a view and an accessor of their own; returns the
// accessor's index.
template <typename T>
int AddAccessor(tinygltf::Model& model, const std::vector<T>& data, int components, int type, int componentType,
                int target) {
  // Requires buffers[0] to exist. Four-byte components must start at a multiple of four, so a
  // buffer of 10 bytes would first be padded to 12, and the view's offset is taken after that.
  std::vector<unsigned char>& bytes = model.buffers[0].data;
  while (bytes.size() % 4 != 0) bytes.push_back(0);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = bytes.size();
  view.byteLength = data.size() * sizeof(T);
  view.target = target;
  const std::size_t at = bytes.size();
  bytes.resize(at + view.byteLength);
  if (view.byteLength > 0) std::memcpy(bytes.data() + at, data.data(), view.byteLength);
  model.bufferViews.push_back(view);
  tinygltf::Accessor accessor;
  accessor.bufferView = static_cast<int>(model.bufferViews.size() - 1);
  accessor.componentType = componentType;
  // Counts elements, not numbers: 12 floats with 3 components make an accessor of 4.
  accessor.count = data.size() / static_cast<std::size_t>(components);
  accessor.type = type;
  model.accessors.push_back(accessor);
  return static_cast<int>(model.accessors.size() - 1);
}

tinygltf::Material MaterialOf(const std::string& name, const MaterialFactors* f) {
  tinygltf::Material m;
  m.name = name;
  if (f == nullptr) return m;
  auto& pbr = m.pbrMetallicRoughness;
  // Colour comes before opacity because this assignment replaces all four numbers and sets alpha
  // back to 1. Without a colour, the opacity goes into the library's default of four ones.
  if (f->baseColor) pbr.baseColorFactor = {(*f->baseColor)[0], (*f->baseColor)[1], (*f->baseColor)[2], 1.0};
  if (f->opacity) pbr.baseColorFactor[3] = *f->opacity;
  if (f->metallic) pbr.metallicFactor = *f->metallic;
  if (f->roughness) pbr.roughnessFactor = *f->roughness;
  if (f->emissive) m.emissiveFactor = {(*f->emissive)[0], (*f->emissive)[1], (*f->emissive)[2]};
  if (f->doubleSided) m.doubleSided = *f->doubleSided;
  // glTF ignores alpha in its default OPAQUE mode, so an opacity of 0.5 would have no effect
  // without BLEND.
  if (f->opacity && *f->opacity < 1.0) m.alphaMode = "BLEND";
  return m;
}

}  // namespace

void MeshGltfModel(const Mesh& mesh, const std::vector<std::string>& materialNames, tinygltf::Model& model) {
  if (mesh.nF == 0) throw std::runtime_error("the target has no face to write");
  model = tinygltf::Model();
  model.asset.version = "2.0";
  model.asset.generator = "texshift";
  model.buffers.emplace_back();
  const bool normals = UsableNormals(mesh);
  const std::size_t materialCount = mesh.materials.size();
  const auto materialOf = [&](std::int32_t f) {
    // A face past the end of faceMaterial, or with a negative or too large material, falls into
    // the extra slot materialCount.
    const std::int32_t m = f < static_cast<std::int32_t>(mesh.faceMaterial.size()) ? mesh.faceMaterial[static_cast<std::size_t>(f)] : -1;
    return m >= 0 && static_cast<std::size_t>(m) < materialCount ? static_cast<std::size_t>(m) : materialCount;
  };
  std::vector<float> positions, uvs, normalValues;
  std::unordered_map<CornerKey, std::uint32_t, CornerHash> vertexOf;
  // Per material (the last: faces without one): its triangles' glTF vertices.
  std::vector<std::vector<std::uint32_t>> indices(materialCount + 1);
  std::vector<std::size_t> order;  // materials in the order their first face comes
  for (std::int32_t f = 0; f < mesh.nF; ++f) {
    const std::size_t m = materialOf(f);
    // Tested before the face's corners are added, so a material enters the order exactly once, at
    // its first face.
    if (indices[m].empty()) order.push_back(m);
    for (int c = 0; c < 3; ++c) {
      const std::size_t corner = 3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(c);
      // Without usable normals each key ends in -1, so corners that differ only in their normal
      // share one vertex.
      const CornerKey key{mesh.flatF[corner], mesh.flatFTC[corner], normals ? mesh.flatFN[corner] : -1};
      // The map's size before insertion is the next free vertex number. It matches the arrays
      // because each successful insertion appends exactly one vertex to them.
      const auto found = vertexOf.emplace(key, static_cast<std::uint32_t>(vertexOf.size()));
      if (found.second) {
        const double* p = mesh.flatV.data() + 3 * static_cast<std::size_t>(key[0]);
        for (int k = 0; k < 3; ++k) positions.push_back(ToFloat(p[k], "vertex position"));
        const double* t = mesh.flatTC.data() + 2 * static_cast<std::size_t>(key[1]);
        uvs.push_back(ToFloat(t[0], "texture coordinate"));
        uvs.push_back(ToFloat(1.0 - t[1], "texture coordinate"));
        if (normals) {
          const double* n = mesh.flatN.data() + 3 * static_cast<std::size_t>(key[2]);
          // The division is defined because UsableNormals has already refused lengths below 1e-12.
          const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          for (int k = 0; k < 3; ++k) normalValues.push_back(static_cast<float>(n[k] / length));
        }
      }
      indices[m].push_back(found.first->second);
    }
  }
  const int position = AddAccessor(model, positions, 3, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                   TINYGLTF_TARGET_ARRAY_BUFFER);
  // This reference is valid only until the next AddAccessor call, which may reallocate the
  // accessors. The bounds are therefore filled in before the texture coordinates are added.
  tinygltf::Accessor& p = model.accessors[static_cast<std::size_t>(position)];
  p.minValues = {0, 0, 0};
  p.maxValues = {0, 0, 0};
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::size_t k = i % 3;
    // The first vertex sets both bounds, replacing the zeros. Comparing the stored floats rather
    // than the mesh's doubles makes the bounds match the written data exactly, and glTF requires
    // them for POSITION.
    if (i < 3 || positions[i] < p.minValues[k]) p.minValues[k] = positions[i];
    if (i < 3 || positions[i] > p.maxValues[k]) p.maxValues[k] = positions[i];
  }
  const int uv = AddAccessor(model, uvs, 2, TINYGLTF_TYPE_VEC2, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TARGET_ARRAY_BUFFER);
  const int normal = normals ? AddAccessor(model, normalValues, 3, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                           TINYGLTF_TARGET_ARRAY_BUFFER)
                             : -1;
  tinygltf::Mesh out;
  for (const std::size_t m : order) {
    tinygltf::Primitive primitive;
    primitive.attributes["POSITION"] = position;
    primitive.attributes["TEXCOORD_0"] = uv;
    if (normal >= 0) primitive.attributes["NORMAL"] = normal;
    primitive.indices = AddAccessor(model, indices[m], 1, TINYGLTF_TYPE_SCALAR, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                    TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    // Slot numbers serve as material indices directly, which holds because the loop below writes
    // the materials in slot order, unused ones included.
    primitive.material = static_cast<int>(m);
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    out.primitives.push_back(primitive);
  }
  model.meshes.push_back(out);
  const bool anyWithout = !indices[materialCount].empty();
  // The extra material comes last, at index materialCount, and gets no factors. If materialNames
  // is longer than mesh.materials, it takes the name at that index.
  for (std::size_t m = 0; m < materialCount + (anyWithout ? 1 : 0); ++m) {
    const std::string name = m < materialNames.size() ? materialNames[m] : "texshift";
    model.materials.push_back(MaterialOf(name, m < materialCount ? &mesh.materials[m].factors : nullptr));
  }
  tinygltf::Node node;
  node.mesh = 0;
  model.nodes.push_back(node);
  tinygltf::Scene scene;
  scene.nodes = {0};
  model.scenes.push_back(scene);
  model.defaultScene = 0;
}

}  // namespace texshift
