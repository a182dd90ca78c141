#include "mesh/assimp_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <pthread.h>
#include <sys/stat.h>

#include "common/input_file.hpp"
#include "common/quoted.hpp"
#include "mesh/fbx_scan.hpp"
#include "mesh/fbx_units.hpp"
#include "mesh/mesh_memory.hpp"
#include "mesh/node_transform.hpp"
#include "mesh/ply_reader.hpp"

namespace texshift {
namespace {

constexpr std::size_t kMaxEntries = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
// The scene library recurses once per level of nesting and of nodes, in
// its parsers, its node-graph builder, its checks and its destructors; with
// the levels bounded (fbx_scan, kMaxNodeDepth) this much stack holds them
// all (a chain of kMaxFbxModelDepth models takes under 2 MiB; more in
// sanitized builds), whatever stack the calling thread has.
constexpr std::size_t kSceneStackBytes = std::size_t{64} << 20;
// Most levels of nodes the scene may hold: the models' own chain
// (kMaxFbxModelDepth) and the few the library puts above and between them.
constexpr std::size_t kMaxNodeDepth = kMaxFbxModelDepth + 64;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Assimp stores a matrix row by row, NodeMatrix column by column: the translation a4, b4, c4 lands
// at entries 12, 13 and 14.
NodeMatrix FromAssimp(const aiMatrix4x4& a) {
  const ai_real* rows[4] = {&a.a1, &a.b1, &a.c1, &a.d1};
  NodeMatrix m;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) m[static_cast<std::size_t>(4 * col + row)] = rows[row][col];
  }
  return m;
}

// Appends mesh `in` under transform `world`, its faces' texture coordinates
// from channel uvSet; with `flip`, each face's corners in the other order.
void AddAssimpMesh(const aiMesh& in, const NodeMatrix& world, std::int32_t uvSet, bool flip, Mesh& mesh) {
  const std::size_t n = in.mNumVertices;
  const bool hasUv = in.HasTextureCoords(static_cast<unsigned>(uvSet)), hasNormal = in.HasNormals();
  std::size_t triangles = 0;
  for (unsigned f = 0; f < in.mNumFaces; ++f) triangles += in.mFaces[f].mNumIndices == 3 ? 1 : 0;
  if (n > kMaxEntries / 3 - static_cast<std::size_t>(mesh.nV) ||
      triangles > kMaxEntries / 3 - static_cast<std::size_t>(mesh.nF)) {
    Fail("too many vertices or faces for 32-bit indices");
  }
  const std::int32_t vBase = mesh.nV, tBase = mesh.nTC, nBase = mesh.nN;
  const VertexTransform transform = MakeVertexTransform(world);
  for (std::size_t i = 0; i < n; ++i) {
    const double v[3] = {in.mVertices[i].x, in.mVertices[i].y, in.mVertices[i].z};
    AppendPoint(transform, v, mesh.flatV);
    if (hasUv) {
      mesh.flatTC.push_back(in.mTextureCoords[uvSet][i].x);
      mesh.flatTC.push_back(in.mTextureCoords[uvSet][i].y);
    }
    if (hasNormal) {
      const double m[3] = {in.mNormals[i].x, in.mNormals[i].y, in.mNormals[i].z};
      AppendNormal(transform, m, mesh.flatN);
    }
  }
  const std::int32_t count = static_cast<std::int32_t>(n);
  mesh.nV += count;
  if (hasUv) mesh.nTC += count;
  if (hasNormal) mesh.nN += count;
  for (unsigned f = 0; f < in.mNumFaces; ++f) {
    const aiFace& face = in.mFaces[f];
    if (face.mNumIndices != 3) continue;  // a point or a line
    for (int c = 0; c < 3; ++c) {
      // An index beyond the mesh's vertices stays so, for ValidateMesh to name.
      const std::int64_t local = face.mIndices[flip && c > 0 ? 3 - c : c];
      const std::int32_t index = local < count ? static_cast<std::int32_t>(local) : -1 - vBase;
      mesh.flatF.push_back(vBase + index);
      mesh.flatFTC.push_back(hasUv && index >= 0 ? tBase + index : -1);
      mesh.flatFN.push_back(hasNormal && index >= 0 ? nBase + index : -1);
    }
  }
  mesh.faceMaterial.insert(mesh.faceMaterial.end(), triangles, static_cast<std::int32_t>(in.mMaterialIndex));
  mesh.nF += static_cast<std::int32_t>(triangles);
}

// A node with the world transform above it and its depth (the root 1).
struct PlacedNode {
  const aiNode* node;
  NodeMatrix parent;
  std::size_t depth;
};

// Visits every node depth first from the root (children in order), without
// recursion: visit(node, world) for each. Throws past kMaxNodeDepth levels.
template <typename Visit>
void WalkNodes(const aiScene& scene, Visit visit) {
  std::vector<PlacedNode> stack;
  if (scene.mRootNode) stack.push_back({scene.mRootNode, IdentityMatrix(), 1});
  while (!stack.empty()) {
    const PlacedNode at = stack.back();
    stack.pop_back();
    if (at.depth > kMaxNodeDepth) Fail("nodes nested deeper than " + std::to_string(kMaxNodeDepth) + " levels");
    const NodeMatrix local = FromAssimp(at.node->mTransformation);
    const NodeMatrix world = IsIdentity(local) ? at.parent : IsIdentity(at.parent) ? local : Multiply(at.parent, local);
    for (unsigned k = 0; k < at.node->mNumMeshes; ++k) {
      const unsigned index = at.node->mMeshes[k];
      if (index >= scene.mNumMeshes) {
        Fail("node \"" + Quoted(at.node->mName.C_Str()) + "\": no mesh " + std::to_string(index));
      }
      visit(*scene.mMeshes[index], world);
    }
    for (unsigned c = at.node->mNumChildren; c > 0; --c) stack.push_back({at.node->mChildren[c - 1], world, at.depth + 1});
  }
}

// The vertices and faces the nodes expand to: a mesh counted once for every
// node that shows it, as AddNodes copies it. Checked against the memory the
// process can take, and the room the caller gave, before anything is copied.
void RequireNodesFit(const aiScene& scene, std::uint64_t room) {
  std::uint64_t vertices = 0, faces = 0;
  WalkNodes(scene, [&](const aiMesh& m, const NodeMatrix&) {
    vertices += m.mNumVertices;
    faces += m.mNumFaces;
  });
  RequireMeshFits(vertices, faces, 0, ReadingRoomOf(room));
}

// The value of the scene's metadata entry `key` when it is a number (a file
// without it, or with it of another type, leaves `value` as it was).
template <typename T>
void ReadSetting(const aiScene& scene, const char* key, T& value) {
  const aiMetadata* data = scene.mMetaData;
  if (!data) return;
  for (unsigned k = 0; k < data->mNumProperties; ++k) {
    if (std::strcmp(data->mKeys[k].C_Str(), key) != 0 || !data->mValues[k].mData) continue;
    const aiMetadataEntry& e = data->mValues[k];
    if (e.mType == AI_INT32) value = static_cast<T>(*static_cast<const std::int32_t*>(e.mData));
    if (e.mType == AI_FLOAT) value = static_cast<T>(*static_cast<const float*>(e.mData));
    if (e.mType == AI_DOUBLE) value = static_cast<T>(*static_cast<const double*>(e.mData));
    return;
  }
}

// The file's units and axes as the library puts its GlobalSettings into the
// scene's metadata, FBX's defaults filled in where the file says nothing.
// The library (5.2.5) applies neither to the points: AI_CONFIG_FBX_CONVERT_TO_M
// leaves a centimetre file's points as they are, and its global-scale step
// (not asked for here) would scale without turning the axes. So the points
// come as the file stores them and the conversion is ours.
FbxSettings SettingsOf(const aiScene& scene) {
  FbxSettings s;
  // A factor beyond a float's range comes as infinity, for FbxConversionOf to refuse.
  ReadSetting(scene, "UnitScaleFactor", s.unitCentimetres);
  double axes[6] = {1, 1, 2, 1, 0, 1};
  const char* const keys[6] = {"UpAxis", "UpAxisSign", "FrontAxis", "FrontAxisSign", "CoordAxis", "CoordAxisSign"};
  for (int k = 0; k < 6; ++k) ReadSetting(scene, keys[k], axes[k]);
  int* const out[6] = {&s.upAxis, &s.upSign, &s.frontAxis, &s.frontSign, &s.coordAxis, &s.coordSign};
  // Anything but a small whole number becomes one that no axis or sign is,
  // for FbxConversionOf to refuse (and no cast of a huge value to int).
  for (int k = 0; k < 6; ++k) {
    const bool small = axes[k] >= -9 && axes[k] <= 9 && axes[k] == std::floor(axes[k]);
    *out[k] = small ? static_cast<int>(axes[k]) : 99;
  }
  return s;
}

// Copies every node's meshes, read in metres with glTF's axes through
// `conversion` (on top of each node's own transform).
void AddNodes(const aiScene& scene, std::int32_t uvSet, const FbxConversion& conversion, Mesh& mesh) {
  const bool convert = !IsIdentity(conversion.matrix);
  WalkNodes(scene, [&](const aiMesh& m, const NodeMatrix& world) {
    const NodeMatrix placed =
        !convert ? world : IsIdentity(world) ? conversion.matrix : Multiply(conversion.matrix, world);
    AddAssimpMesh(m, placed, uvSet, conversion.mirrors, mesh);
  });
}

// Keeps the trailing slash, so a file name can be appended directly: "a/b.fbx" gives "a/", and
// "b.fbx" gives an empty string.
std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The wrap mode of an Assimp texture mapping mode: a decal (nothing beyond
// the texture) is read held at the edge, as the nearest of the three.
WrapMode AssimpWrapMode(aiTextureMapMode mode) {
  if (mode == aiTextureMapMode_Clamp || mode == aiTextureMapMode_Decal) return WrapMode::ClampToEdge;
  if (mode == aiTextureMapMode_Mirror) return WrapMode::MirroredRepeat;
  return WrapMode::Repeat;
}

// The first texture of any of `types` in material `m`, as kind `kind`.
void AddTexture(const aiScene& scene, const aiMaterial& m, std::initializer_list<aiTextureType> types,
                const char* kind, const std::string& folder, MeshMaterial& out) {
  for (aiTextureType type : types) {
    aiString file;
    unsigned uvIndex = 0;
    aiTextureMapMode modes[3] = {aiTextureMapMode_Wrap, aiTextureMapMode_Wrap, aiTextureMapMode_Wrap};
    if (m.GetTextureCount(type) == 0 ||
        m.GetTexture(type, 0, &file, nullptr, &uvIndex, nullptr, nullptr, modes) != AI_SUCCESS) {
      continue;
    }
    MaterialTexture t;
    t.kind = kind;
    t.wrap = WrapModes{AssimpWrapMode(modes[0]), AssimpWrapMode(modes[1])};
    t.uvSet = static_cast<std::int32_t>(uvIndex);
    const auto [embedded, index] = scene.GetEmbeddedTextureAndIndex(file.C_Str());
    t.image = embedded ? index : -1;
    if (embedded && embedded->mHeight == 0) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(embedded->pcData);
      t.bytes.assign(bytes, bytes + embedded->mWidth);
      t.mimeType = std::string("image/") + (embedded->achFormatHint[0] ? embedded->achFormatHint : "unknown");
    } else if (embedded) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(embedded->pcData);
      t.bytes.assign(bytes, bytes + std::size_t{4} * embedded->mWidth * embedded->mHeight);
      t.mimeType = "image/x-argb8888";
    } else {
      const std::string name = file.C_Str();
      t.path = !name.empty() && name[0] == '/' ? name : folder + name;
    }
    out.textures.push_back(std::move(t));
    return;
  }
}

// What the library gives of material `m`'s factors: each key only when the
// file (as the library reads it) has it, and a finite value.
MaterialFactors FactorsOf(const aiMaterial& m) {
  MaterialFactors f;
  const auto colour = [&](const char* key, unsigned type, unsigned index) -> std::optional<std::array<double, 3>> {
    aiColor4D c;
    if (m.Get(key, type, index, c) != AI_SUCCESS || !std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b)) {
      return std::nullopt;
    }
    return std::array<double, 3>{c.r, c.g, c.b};
  };
  const auto number = [&](const char* key, unsigned type, unsigned index) -> std::optional<double> {
    ai_real v = 0;
    if (m.Get(key, type, index, v) != AI_SUCCESS || !std::isfinite(v)) return std::nullopt;
    return static_cast<double>(v);
  };
  f.baseColor = colour(AI_MATKEY_BASE_COLOR);
  if (!f.baseColor) f.baseColor = colour(AI_MATKEY_COLOR_DIFFUSE);
  f.opacity = number(AI_MATKEY_OPACITY);
  f.metallic = number(AI_MATKEY_METALLIC_FACTOR);
  f.roughness = number(AI_MATKEY_ROUGHNESS_FACTOR);
  f.emissive = colour(AI_MATKEY_COLOR_EMISSIVE);
  f.emissiveStrength = number(AI_MATKEY_EMISSIVE_INTENSITY);
  f.specular = colour(AI_MATKEY_COLOR_SPECULAR);
  f.shininess = number(AI_MATKEY_SHININESS);
  int twoSided = 0;
  if (m.Get(AI_MATKEY_TWOSIDED, twoSided) == AI_SUCCESS) f.doubleSided = twoSided != 0;
  return f;
}

void AddMaterials(const aiScene& scene, const std::string& folder, Mesh& mesh) {
  for (unsigned k = 0; k < scene.mNumMaterials; ++k) {
    const aiMaterial& m = *scene.mMaterials[k];
    MeshMaterial out;
    out.name = m.GetName().C_Str();
    out.factors = FactorsOf(m);
    AddTexture(scene, m, {aiTextureType_BASE_COLOR, aiTextureType_DIFFUSE}, "baseColor", folder, out);
    AddTexture(scene, m, {aiTextureType_NORMAL_CAMERA, aiTextureType_NORMALS}, "normal", folder, out);
    AddTexture(scene, m, {aiTextureType_METALNESS}, "metallic", folder, out);
    AddTexture(scene, m, {aiTextureType_DIFFUSE_ROUGHNESS}, "roughness", folder, out);
    AddTexture(scene, m, {aiTextureType_AMBIENT_OCCLUSION, aiTextureType_LIGHTMAP}, "occlusion", folder, out);
    AddTexture(scene, m, {aiTextureType_EMISSION_COLOR, aiTextureType_EMISSIVE}, "emissive", folder, out);
    AddTexture(scene, m, {aiTextureType_SPECULAR}, "specular", folder, out);
    mesh.materials.push_back(std::move(out));
  }
  for (std::int32_t& f : mesh.faceMaterial) {
    if (f < 0 || static_cast<unsigned>(f) >= scene.mNumMaterials) f = -1;
  }
}

bool EndsWithPly(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  // Lowers ASCII letters only, independent of the locale, so "A.PLY" matches too.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".ply";
}

std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) Fail("cannot read the file's size");
  return static_cast<std::uint64_t>(st.st_size);
}

// The first `size` bytes of `path` (the whole file, as its size said).
std::string ReadWholeFile(const std::string& path, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(std::string("cannot open: ") + std::strerror(errno));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) Fail(std::string("cannot read: ") + std::strerror(errno));
  return bytes;
}

// Reads the FBX file's scene from `bytes` (the file as the scan checked
// and prepared it) through the library and copies its nodes' meshes and its
// materials into `mesh`.
void ReadScene(const std::string& path, const std::string& bytes, std::int32_t uvSet, Mesh& mesh) {
  if (bytes.empty()) Fail("the file is empty");
  Assimp::Importer importer;
  // Embedded images named by index ("*N") rather than by their file's
  // name, which two images in different folders may share.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_EMBEDDED_TEXTURES_LEGACY_NAMING, true);
  // Pivots as nodes of their own would only add identity-free steps; the
  // composed transform is the same.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
  // Polygons into triangles, nothing joined, sorted or generated: the
  // vertices and faces stay in the file's order.
  const aiScene* scene =
      importer.ReadFileFromMemory(bytes.data(), bytes.size(), aiProcess_Triangulate | aiProcess_ValidateDataStructure, "fbx");
  if (!scene) {
    std::string reason = importer.GetErrorString();
    reason = reason.substr(0, reason.find_first_of("\r\n"));
    Fail(reason.empty() ? "the scene library cannot read the file" : Quoted(reason, 2 * kMostQuoted));
  }
  const FbxConversion conversion = FbxConversionOf(SettingsOf(*scene));
  RequireNodesFit(*scene, mesh.readRoom);
  AddNodes(*scene, uvSet, conversion, mesh);
  mesh.conversion = conversion.note;
  AddMaterials(*scene, Folder(path), mesh);
  if (mesh.nN == 0) mesh.flatFN.clear();
}

// Runs `work` on a thread of its own with a stack of `bytes` bytes and waits
// for it; what it throws is thrown here.
template <typename Work>
void RunOnStackOf(std::size_t bytes, Work work) {
  struct Call {
    Work* work;
    std::exception_ptr failure;
  } call{&work, nullptr};
  const auto run = [](void* arg) -> void* {
    Call& c = *static_cast<Call*>(arg);
    try {
      (*c.work)();
    } catch (...) {
      c.failure = std::current_exception();
    }
    return nullptr;
  };
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) throw std::bad_alloc();
  pthread_t thread;
  const bool sized = ::pthread_attr_setstacksize(&attributes, bytes) == 0;
  const int started = sized ? ::pthread_create(&thread, &attributes, run, &call) : EINVAL;
  ::pthread_attr_destroy(&attributes);
  if (started != 0) Fail(std::string("cannot start the scene reader's thread: ") + std::strerror(started));
  ::pthread_join(thread, nullptr);
  if (call.failure) std::rethrow_exception(call.failure);
}

}  // namespace

void ReadWithAssimp(const std::string& path, std::int32_t uvSet, Mesh& mesh) {
  RequireRegularFile(path.c_str());
  const bool ply = EndsWithPly(path);
  if (ply) {
    const std::uint64_t size = FileSize(path);
    const PlyHeader header = ReadPlyHeader(path, size);
    CheckPlyCounts(header, size);
    // Assimp's PLY importer folds per-corner texture coordinates into one
    // per vertex, and corrupts its heap or reads on without end on some
    // malformed binary files (found by fuzzing): PLY is read here.
    ReadPly(path, header, mesh);
    return;
  }
  // The scene library holds the whole file, and so does our copy it parses.
  const std::uint64_t size = FileSize(path);
  RequireReadFits(size, true);
  // The library parses the very bytes the scan checked, its embedded images
  // put in the one form of base64 it decodes correctly (any other, such as
  // its own exporter's "====" after a whole group, corrupts its heap).
  std::string bytes = ReadWholeFile(path, size);
  const FbxStructure structure = ScanFbx(bytes);
  if (!structure.contents.empty()) bytes = FbxWithStandardContent(bytes, structure.contents);
  RunOnStackOf(kSceneStackBytes, [&] { ReadScene(path, bytes, uvSet, mesh); });
}

}  // namespace texshift
