/*
 * Reads a test mesh from OBJ and writes it as OBJ, glTF, PLY or FBX, keeping float values intact
 * through nine significant digits or raw bytes. A mesh from ReadObjMesh has separate position and
 * UV indices; PerVertexUv merges them into one index, and WriteMesh passes the result to the
 * writer of the chosen form. The glTF and FBX writers and the PLY forms with vertex UVs look only
 * at the position indices, so they need a mesh whose UV i belongs to vertex i. The OBJ writer and
 * the PLY forms with face UVs follow the UV indices.
 */
#include "mesh_formats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>
#include <tiny_gltf.h>

#include <tiny_obj_loader.h>

namespace texshift::testing {
namespace {

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void WriteObj(const TestMesh& m, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "cannot write " + path);
  for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3) {
    // Nine significant digits are enough for a float to read back with the same value.
    std::fprintf(f, "v %.9g %.9g %.9g\n", m.positions[i], m.positions[i + 1], m.positions[i + 2]);
  }
  for (std::size_t i = 0; i + 1 < m.uv.size(); i += 2) std::fprintf(f, "vt %.9g %.9g\n", m.uv[i], m.uv[i + 1]);
  for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    // OBJ counts from 1, so position 0 with UV 4 is written as 1/5.
    std::fprintf(f, "f %d/%d %d/%d %d/%d\n", m.indices[i] + 1, m.uvIndices[i] + 1, m.indices[i + 1] + 1,
                 m.uvIndices[i + 1] + 1, m.indices[i + 2] + 1, m.uvIndices[i + 2] + 1);
  }
  std::fclose(f);
}

// Appends `values` to the buffer as a new view and accessor; returns the accessor's index.
template <typename T>
int AddAccessor(tinygltf::Model& model, const std::vector<T>& values, int type, int componentType, std::size_t count) {
  // Needs a buffer 0 to exist already; the callers create it.
  tinygltf::Buffer& buffer = model.buffers[0];
  // Each call pads the data to a multiple of 4 after appending, so the next view starts aligned
  // for 4-byte components. The padding stays outside the view's byteLength.
  const std::size_t offset = buffer.data.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
  buffer.data.insert(buffer.data.end(), bytes, bytes + values.size() * sizeof(T));
  while (buffer.data.size() % 4 != 0) buffer.data.push_back(0);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = offset;
  view.byteLength = values.size() * sizeof(T);
  model.bufferViews.push_back(view);
  tinygltf::Accessor a;
  a.bufferView = static_cast<int>(model.bufferViews.size()) - 1;
  a.componentType = componentType;
  a.type = type;
  // Counts elements, not numbers: three VEC3 positions are nine floats but a count of 3.
  a.count = count;
  model.accessors.push_back(a);
  return static_cast<int>(model.accessors.size()) - 1;
}

}  // namespace

// Creates the buffer on first use, so it can be called on an empty model. The caller must pass a
// count that fits the type: values.size() / 3 for VEC3, for instance.
int AddFloatAccessor(tinygltf::Model& model, const std::vector<float>& values, int type, std::size_t count) {
  if (model.buffers.empty()) model.buffers.resize(1);
  return AddAccessor(model, values, type, TINYGLTF_COMPONENT_TYPE_FLOAT, count);
}

// The scene lists node 0 and the node points at mesh 0. The given node is therefore the scene's
// root only if the model had no nodes before, and the caller has to supply the mesh.
void AddMeshScene(tinygltf::Model& model, tinygltf::Node node) {
  node.mesh = 0;
  model.nodes.push_back(node);
  tinygltf::Scene scene;
  scene.nodes = {0};
  model.scenes.push_back(scene);
  model.defaultScene = 0;
  model.asset.version = "2.0";
}

namespace {

void WriteGltf(const TestMesh& m, MeshForm form, const std::string& path, int uvSet) {
  tinygltf::Model model;
  model.asset.version = "2.0";
  model.buffers.resize(1);
  const std::size_t n = m.positions.size() / 3;
  tinygltf::Primitive p;
  p.mode = TINYGLTF_MODE_TRIANGLES;
  p.attributes["POSITION"] = AddAccessor(model, m.positions, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT, n);
  std::vector<float> flipped = m.uv;
  // glTF measures V from the top of the image, so 0.25 is stored as 0.75. For multiples of 2^-16
  // between 0 and 1, the step PerVertexUv rounds to, the subtraction is exact and a reader's flip
  // restores the same float.
  for (std::size_t i = 1; i < flipped.size(); i += 2) flipped[i] = 1.0f - flipped[i];
  // The real UVs go into set uvSet and the sets before it hold zeros, so a reader that picks the
  // wrong set gets different coordinates.
  for (int set = 0; set <= uvSet; ++set) {
    const std::vector<float> uv = set == uvSet ? flipped : std::vector<float>(flipped.size(), 0.0f);
    p.attributes["TEXCOORD_" + std::to_string(set)] =
        AddAccessor(model, uv, TINYGLTF_TYPE_VEC2, TINYGLTF_COMPONENT_TYPE_FLOAT, n);
  }
  std::vector<std::uint32_t> indices(m.indices.begin(), m.indices.end());
  p.indices = AddAccessor(model, indices, TINYGLTF_TYPE_SCALAR, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, indices.size());
  // An external buffer is named after the file, beside it.
  if (form == MeshForm::GltfExternal) model.buffers[0].uri = path.substr(path.rfind('/') + 1) + ".bin";
  model.meshes.resize(1);
  model.meshes[0].primitives.push_back(p);
  model.nodes.resize(1);
  model.nodes[0].mesh = 0;
  model.scenes.resize(1);
  model.scenes[0].nodes.push_back(0);
  model.defaultScene = 0;
  tinygltf::TinyGLTF writer;
  const bool glb = form == MeshForm::Glb;
  // The flags in order: images not embedded, buffers embedded except in the external form, no
  // pretty printing, binary container for GLB.
  Check(writer.WriteGltfSceneToFile(&model, path, false, form != MeshForm::GltfExternal, false, glb),
        "cannot write " + path);
}

// UVs go either into the vertices as s and t, or into each face as a list of six floats. The
// header's property lines and the loops below must keep the same order and types, since a binary
// reader has nothing else to find the values by.
void WritePly(const TestMesh& m, MeshForm form, const std::string& path) {
  const bool ascii = form == MeshForm::PlyAscii || form == MeshForm::PlyAsciiFaceUv;
  const bool faceUv = form == MeshForm::PlyAsciiFaceUv || form == MeshForm::PlyBinaryFaceUv;
  const std::size_t n = m.positions.size() / 3, faces = m.indices.size() / 3;
  std::string text = std::string("ply\nformat ") + (ascii ? "ascii" : "binary_little_endian") + " 1.0\n" +
                     "comment written by the tests\nelement vertex " + std::to_string(n) +
                     "\nproperty float x\nproperty float y\nproperty float z\n";
  if (!faceUv) text += "property float s\nproperty float t\n";
  text += "element face " + std::to_string(faces) + "\nproperty list uchar int vertex_indices\n";
  if (faceUv) text += "property list uchar float texcoord\n";
  text += "end_header\n";
  // Copies bytes in the machine's own order, which matches the header's binary_little_endian on a
  // little-endian machine.
  const auto put = [&](const void* p, std::size_t bytes) { text.append(static_cast<const char*>(p), bytes); };
  char number[64];
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < (faceUv ? 3 : 5); ++k) {
      // k from 0 to 2 takes the position, 3 and 4 the UV: vertex 2 with k = 4 reads uv[5].
      const float v = k < 3 ? m.positions[3 * i + k] : m.uv[2 * i + k - 3];
      if (ascii) text += std::string(number, std::snprintf(number, sizeof number, "%.9g ", v));
      else put(&v, 4);
    }
    if (ascii) text += "\n";
  }
  for (std::size_t f = 0; f < faces; ++f) {
    // The header declares list lengths as uchar, so they are written as single bytes: three
    // corners, and six numbers for their UVs.
    const unsigned char three = 3, six = 6;
    if (ascii) text += "3";
    else put(&three, 1);
    for (int c = 0; c < 3; ++c) {
      const std::int32_t v = m.indices[3 * f + c];
      if (ascii) text += " " + std::to_string(v);
      else put(&v, 4);
    }
    if (faceUv) {
      if (ascii) text += " 6";
      else put(&six, 1);
      for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 2; ++k) {
          // Goes through the UV index, not the vertex index, so a vertex may have different UVs in
          // different faces.
          const float t = m.uv[2 * static_cast<std::size_t>(m.uvIndices[3 * f + c]) + k];
          if (ascii) text += std::string(number, std::snprintf(number, sizeof number, " %.9g", t));
          else put(&t, 4);
        }
      }
    }
    if (ascii) text += "\n";
  }
  // Binary mode keeps newline translation away from the raw floats. The temporary stream flushes
  // and closes at the end of the statement.
  std::ofstream(path, std::ios::binary) << text;
}

// `values` as an FBX text array line, every float exactly.
std::string FbxArray(const std::vector<float>& values) {
  // Fixed notation (the reader takes no exponents) with nine significant
  // digits, what a float needs to come back.
  std::string line = "a: ";
  // Enough for any finite float: the smallest, about 1.4e-45, takes 53 decimals, 56 characters
  // with the sign and the leading "0.".
  char number[64];
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    // 0.5 has exponent -1 and is written with 9 decimals. Zero is handled apart, as its logarithm
    // is not finite.
    const int decimals = v == 0.0 ? 0 : std::max(0, 8 - static_cast<int>(std::floor(std::log10(std::fabs(v)))));
    line += (i ? "," : "") +
            std::string(number, static_cast<std::size_t>(std::snprintf(number, sizeof number, "%.*f", decimals, v)));
  }
  return line;
}

// Replaces, in the FBX text file `path`, the values of the "Vertices" array
// with `positions` and of the uvSet-th "UV" array with `uv`, checking that
// each holds as many values (the channels before it, all zeros, are exact),
// and declares the file's unit a metre.
void RewriteFbxArrays(const std::string& path, const std::vector<float>& positions, const std::vector<float>& uv,
                      int uvSet) {
  std::ifstream in(path);
  std::string text, line;
  int uvBlock = 0;
  while (std::getline(in, line)) {
    // The library writes centimetres (UnitScaleFactor 1), which the reader
    // converts; the test meshes' numbers are metres, as an OBJ file's are read.
    if (line.find("P: \"UnitScaleFactor\"") != std::string::npos) line = line.substr(0, line.rfind(',') + 1) + "100";
    text += line + "\n";
    const bool vertices = line.find("Vertices: *") != std::string::npos;
    // The count goes up only on lines that open a UV array, because && skips it on others. With
    // uvSet 1 the first array compares 0 and is passed over, the second compares 1 and is
    // replaced. "UVIndex: *" does not match, as the colon must follow "UV".
    const bool uvs = line.find("\tUV: *") != std::string::npos && uvBlock++ == uvSet;
    if (!vertices && !uvs) continue;
    const std::vector<float>& values = vertices ? positions : uv;
    // The space after the number makes the match whole: without it, a count of 9 would also be
    // found in "*96".
    Check(line.find("*" + std::to_string(values.size()) + " ") != std::string::npos, "unexpected FBX array: " + line);
    // The values may run over several lines, up to the closing brace.
    text += "\t\t\t" + FbxArray(values) + "\n";
    // Drops the old values; the loop stops with the closing brace in `line`, which is then copied.
    while (std::getline(in, line) && line.find('}') == std::string::npos) {
    }
    text += line + "\n";
  }
  // Opening the file for writing empties it, so this has to wait until the loop has read it to the
  // end.
  std::ofstream(path, std::ios::binary) << text;
}

// The scene is a local whose destructor frees the arrays attached to it, also when a Check throws.
// uvSet has to stay below assimp's limit on UV channels per mesh.
void WriteFbx(const TestMesh& m, const std::string& path, int uvSet) {
  aiScene scene;
  scene.mRootNode = new aiNode("root");
  scene.mRootNode->mMeshes = new unsigned[1]{0};
  scene.mRootNode->mNumMeshes = 1;
  scene.mMaterials = new aiMaterial*[1]{new aiMaterial()};
  scene.mNumMaterials = 1;
  auto* mesh = new aiMesh();
  scene.mMeshes = new aiMesh*[1]{mesh};
  scene.mNumMeshes = 1;
  const std::size_t n = m.positions.size() / 3, faces = m.indices.size() / 3;
  mesh->mNumVertices = static_cast<unsigned>(n);
  mesh->mVertices = new aiVector3D[n];
  for (int set = 0; set <= uvSet; ++set) {
    mesh->mTextureCoords[set] = new aiVector3D[n];
    mesh->mNumUVComponents[set] = 2;
  }
  for (std::size_t i = 0; i < n; ++i) {
    mesh->mVertices[i] = aiVector3D(m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]);
    for (int set = 0; set <= uvSet; ++set) {
      // UV i is taken for vertex i and m.uvIndices is not consulted; channels before uvSet are
      // zeros.
      mesh->mTextureCoords[set][i] = set == uvSet ? aiVector3D(m.uv[2 * i], m.uv[2 * i + 1], 0) : aiVector3D(0, 0, 0);
    }
  }
  mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  mesh->mNumFaces = static_cast<unsigned>(faces);
  mesh->mFaces = new aiFace[faces];
  for (std::size_t f = 0; f < faces; ++f) {
    mesh->mFaces[f].mNumIndices = 3;
    mesh->mFaces[f].mIndices = new unsigned[3];
    for (int c = 0; c < 3; ++c) mesh->mFaces[f].mIndices[c] = static_cast<unsigned>(m.indices[3 * f + c]);
  }
  // The library's binary FBX files are refused by its own reader, and its
  // text files hold six decimals only: the text form, its position and UV
  // arrays written again with every bit.
  Assimp::Exporter exporter;
  Check(exporter.Export(&scene, "fbxa", path) == AI_SUCCESS, "cannot write " + path + ": " + exporter.GetErrorString());
  RewriteFbxArrays(path, m.positions, m.uv, uvSet);
}

}  // namespace

TestMesh ReadObjMesh(const std::string& path) {
  tinyobj::ObjReader reader;
  Check(reader.ParseFromFile(path), "cannot read " + path + ": " + reader.Error());
  TestMesh m;
  m.positions.assign(reader.GetAttrib().vertices.begin(), reader.GetAttrib().vertices.end());
  m.uv.assign(reader.GetAttrib().texcoords.begin(), reader.GetAttrib().texcoords.end());
  for (const tinyobj::shape_t& s : reader.GetShapes()) {
    for (const tinyobj::index_t& c : s.mesh.indices) {
      // The indices of all shapes point into the same shared arrays, so the shapes can be joined
      // without offsets.
      m.indices.push_back(c.vertex_index);
      m.uvIndices.push_back(c.texcoord_index);
    }
  }
  return m;
}

// Makes one output vertex per distinct pair of position and UV index, numbered by first
// appearance. Corners (0, 0), (1, 1), (0, 2) become vertices 0, 1 and 2, with position 0 stored
// twice. Every corner needs a UV index: tinyobj marks a missing one with -1, which would read
// outside mesh.uv.
TestMesh PerVertexUv(const TestMesh& mesh) {
  TestMesh out;
  out.perVertexUv = true;
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> seen;
  for (std::size_t i = 0; i < mesh.indices.size(); ++i) {
    const auto key = std::make_pair(mesh.indices[i], mesh.uvIndices[i]);
    auto it = seen.find(key);
    if (it == seen.end()) {
      // The size is read before the insertion, so the first pair gets 0 and each new one the next
      // free index.
      it = seen.emplace(key, static_cast<std::int32_t>(seen.size())).first;
      for (int k = 0; k < 3; ++k) out.positions.push_back(mesh.positions[3 * static_cast<std::size_t>(key.first) + k]);
      for (int k = 0; k < 2; ++k) {
        const float t = mesh.uv[2 * static_cast<std::size_t>(key.second) + k];
        // Rounds to a multiple of 2^-16: 0.3 times 65536 is 19660.8, rounded to 19661, which gives
        // about 0.300003. This is what keeps the V flip in WriteGltf exact.
        out.uv.push_back(std::ldexp(std::round(std::ldexp(t, 16)), -16));
      }
    }
    out.indices.push_back(it->second);
  }
  // With both index lists equal, the writers that follow uvIndices work on the result too.
  out.uvIndices = out.indices;
  return out;
}

// Forms without a case count as PLY here and in WriteMesh, so a new form of another kind needs a
// case in both.
std::string FormExtension(MeshForm form) {
  switch (form) {
    case MeshForm::Obj: return ".obj";
    case MeshForm::GltfExternal:
    case MeshForm::GltfEmbedded: return ".gltf";
    case MeshForm::Glb: return ".glb";
    case MeshForm::Fbx: return ".fbx";
    default: return ".ply";
  }
}

// uvSet matters only for glTF and FBX; the OBJ and PLY writers have a single UV set and do not
// receive it.
void WriteMesh(const TestMesh& mesh, MeshForm form, const std::string& path, int uvSet) {
  switch (form) {
    case MeshForm::Obj: WriteObj(mesh, path); break;
    case MeshForm::GltfExternal:
    case MeshForm::GltfEmbedded:
    case MeshForm::Glb: WriteGltf(mesh, form, path, uvSet); break;
    case MeshForm::Fbx: WriteFbx(mesh, path, uvSet); break;
    default: WritePly(mesh, form, path); break;
  }
}

}  // namespace texshift::testing
