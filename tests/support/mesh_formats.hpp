#pragma once
// One triangle mesh written as OBJ, glTF, GLB, PLY and FBX, for tests that
// check every reader gives the same surface and layout.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
class Node;
}

namespace texshift::testing {

// A triangle mesh with its texture coordinates: positions (3 per vertex),
// texture coordinates (2 per entry), and per face corner a vertex index and a
// texture-coordinate index (3 per face each). With `perVertexUv`, uv has one
// entry per vertex and uvIndices equals indices.
struct TestMesh {
  std::vector<float> positions;
  std::vector<float> uv;
  std::vector<std::int32_t> indices;
  std::vector<std::int32_t> uvIndices;
  bool perVertexUv = false;
};

// The faces of the OBJ file `path` (triangles, every corner with a texture
// coordinate), read with the OBJ library the tool uses.
TestMesh ReadObjMesh(const std::string& path);

// `mesh` with one vertex per distinct (vertex, texture coordinate) pair of
// its corners, in order of first use, so that each vertex has one texture
// coordinate; texture coordinates are rounded to multiples of 2^-16 so that
// the glTF flip (1 − v) of a float is exact.
TestMesh PerVertexUv(const TestMesh& mesh);

// Appends float `values` (count elements of glTF element type `type`, e.g.
// TINYGLTF_TYPE_VEC3) to buffer 0 of `model` (made when there is none) as a
// new buffer view and accessor; returns the accessor's index.
int AddFloatAccessor(tinygltf::Model& model, const std::vector<float>& values, int type, std::size_t count);

// Ends `model` with one node showing mesh 0 (`node`'s other fields kept) as
// its one scene, the default, and sets the asset version to 2.0.
void AddMeshScene(tinygltf::Model& model, tinygltf::Node node);

// The file forms the writers make.
enum class MeshForm { Obj, GltfExternal, GltfEmbedded, Glb, PlyAscii, PlyBinary, PlyAsciiFaceUv, PlyBinaryFaceUv, Fbx };

// The file extension of `form` (".obj", ".gltf", ...).
std::string FormExtension(MeshForm form);

// Writes `mesh` to `path` in `form`. Every form but the two face-UV PLY forms
// needs a per-vertex-UV mesh. glTF forms store v as 1 − v; `uvSet` names the
// glTF TEXCOORD_N attribute or FBX channel the coordinates go to (the others
// then have none). Throws std::runtime_error when the file cannot be written.
void WriteMesh(const TestMesh& mesh, MeshForm form, const std::string& path, int uvSet = 0);

}  // namespace texshift::testing
