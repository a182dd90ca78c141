#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <tiny_obj_loader.h>

#include "mesh/texture_transform.hpp"
#include "mesh/material_factors.hpp"
#include "common/wrap_mode.hpp"

namespace texshift {

struct GltfSource;  // mesh/gltf_source.hpp

// A texture a material names: its kind as the file names it (an MTL
// statement such as "map_Kd", a glTF slot such as "baseColor"), and where its
// image is: a file path resolved against the file that names it, or, for an
// image embedded in the mesh file, its bytes and media type; and how it is
// addressed where UVs leave [0, 1], per axis, as the file declares it (glTF:
// its sampler's wrapS, wrapT, REPEAT without one; MTL: -clamp on holds both
// axes at the edge, REPEAT otherwise; FBX: the texture's wrap modes).
struct MaterialTexture {
  std::string kind;
  std::string path;                 // empty when embedded
  std::vector<unsigned char> bytes; // embedded image; empty otherwise
  std::string mimeType;             // of an embedded image ("image/png", ...)
  std::int32_t uvSet = 0;           // which texture coordinates it is painted in
  double normalScale = 1.0;         // a glTF normal texture's scale (x, y of its vectors)
  std::int32_t image = -1;          // embedded: its number among the file's images; -1 unknown
  // Where it is read for a texture coordinate (glTF KHR_texture_transform;
  // its texCoord, when given, is uvSet).
  TextureTransform transform{};
  WrapModes wrap = RepeatBoth();
};

// One material of a mesh file, by its name in the file, with the textures it
// names (in the file's order) and the factors it states.
struct MeshMaterial {
  std::string name;
  std::vector<MaterialTexture> textures;
  MaterialFactors factors{};
};

// One triangle mesh read from an OBJ file, kept in three forms: the OBJ
// library's own records, row-major flat arrays, and dense matrices.
// Indices are 0-based; a corner without a texture coordinate holds -1.
struct Mesh {
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> objMaterials;  // the OBJ library's (no MTL file is opened)
  std::string warn;
  std::string err;

  // Which faces TakeParsedObj takes: every face of every object and group,
  // in file order, when set; otherwise those of the first shape only (the
  // eight-argument form), saying on standard error how many objects after
  // it are left out ("texshift: warning: <file>: N more objects (M faces)
  // ignored; ...") unless warnIgnoredObjects is cleared.
  bool everyObject = false;
  bool warnIgnoredObjects = true;
  // Whether ParseObj notes the file's materials and TakeParsedObj fills
  // materialLibraries, materials (names only) and faceMaterial (the extended
  // form). The parse then gives every face's smoothing group the material's
  // number instead of the file's "s" lines (see obj_materials.hpp).
  bool readMaterials = false;
  // When set, ParseObj copies the file's bytes, as it read them, here (an
  // asset is written from them rather than from the file read again).
  std::string* keepText = nullptr;

  // What the other formats' readers (ReadMeshFile) may do, set before
  // reading: the memory the expanded mesh may take (bytes), whether a glTF
  // file's URIs may name files outside its folder, and whether a glTF file
  // as read is kept in gltfSource (for --write-asset, which writes the
  // target from it rather than reading the file again).
  std::uint64_t readRoom = UINT64_MAX;
  bool allowOutsideFiles = false;
  bool keepSource = false;
  std::shared_ptr<const GltfSource> gltfSource;

  // Set when ParseObj read the file with our own reader (obj_reader.hpp)
  // rather than through the library: attrib and shapes then stay empty, the
  // flat arrays hold every face of the file until TakeParsedObj, and
  // shapeTriangles the triangles of each shape the library would make.
  bool readDirect = false;
  std::vector<std::size_t> shapeTriangles;

  std::int32_t nV = 0;   // vertex positions in the file
  std::int32_t nTC = 0;  // texture coordinates in the file
  std::int32_t nF = 0;   // triangles taken (see everyObject)

  std::vector<double> flatV;         // nV × 3: x, y, z per vertex
  std::vector<double> flatTC;        // nTC × 2: u, v per texture coordinate
  std::vector<std::int32_t> flatF;   // nF × 3 vertex indices
  std::vector<std::int32_t> flatFTC; // nF × 3 texture-coordinate indices

  // Vertex normals, when the file has them (left empty otherwise): nN × 3,
  // and each face corner's normal index (nF × 3), -1 for a corner without one.
  std::int32_t nN = 0;
  std::vector<double> flatN;
  std::vector<std::int32_t> flatFN;
  // Tangents the file itself gives (glTF TANGENT), left empty otherwise:
  // nF × 3 × 4 per face corner, the tangent's x, y, z and its bitangent
  // sign (+1 or -1), in the same space as flatV.
  std::vector<double> cornerTangents;

  // Materials, when the file names any (left empty otherwise): each face's
  // index into `materials` (nF), -1 for a face without one. For an OBJ file,
  // `materialLibraries` lists its mtllib names in file order (several on a line split at blanks).
  std::vector<std::int32_t> faceMaterial;
  std::vector<MeshMaterial> materials;
  std::vector<std::string> materialLibraries;

  // What the reader converted the file's declared units or axes from and to,
  // such as "centimetres, Z up: read as metres, Y up" (an FBX file: see
  // fbx_units.hpp); empty when the points are read as the file stores them.
  std::string conversion;
  // A warning the reader has about what it read (one line, such as a glTF
  // file's extensions it does not apply); empty when none.
  std::string readWarning;

  Eigen::MatrixXd V;   // nV × 3
  Eigen::MatrixXd TC;  // nTC × 2
  Eigen::MatrixXi F;   // nF × 3
  Eigen::MatrixXi FTC; // nF × 3

  // Reads `filename` (triangulating polygons) into this freshly constructed
  // mesh and prints its seven log lines. The faces taken are those
  // everyObject says; positions and texture coordinates of the whole file
  // are kept.
  // Files of the statements real files hold are read by our own reader,
  // with the library's values, into the flat arrays (normals and usemtl
  // materials included); others by the library, whose skin-weight ("vw") and
  // normal ("vn") lines are then ignored (no normals). No material file is
  // opened. Large files are read in pieces side by side on the OpenMP team.
  // Throws std::runtime_error (with a one-line reason) when the file cannot
  // be opened or read, is a directory, has a face of more than 1024 corners,
  // stops parsing (e.g. a face index of 0), has a polygon the library would
  // drop for a vertex index beyond the file's vertices, holds no shape, or
  // has more elements than 32-bit counts can hold; std::bad_alloc when memory runs out. Indices are not checked
  // here: that is ValidateMesh's job.
  void LoadObj(const char* filename);

  // The two halves of LoadObj, for callers that parse ahead of time.
  // ParseObj reads and parses the file into the library's records, printing
  // nothing; it may run on any thread. TakeParsedObj then fills the counts,
  // arrays and matrices and prints the log lines after the first. Both throw
  // as LoadObj does.
  void ParseObj(const char* filename);
  void TakeParsedObj(const char* filename);
};

// ParseObj for `count` files at once: filenames[i] into meshes[i], all files
// read and their pieces parsed side by side on the OpenMP team. failures[i]
// receives what ParseObj would have thrown for file i (null if nothing);
// nothing is thrown or printed. Call from outside any parallel region.
void ParseObjFiles(Mesh* const* meshes, const char* const* filenames, std::exception_ptr* failures,
                   int count);

// Corner c (0, 1 or 2) of face f, given row-major vertex positions V (nV × 3)
// and vertex indices F (nF × 3): a pointer to its x, y, z. f and the index it
// holds must be valid.
inline const double* FaceCorner(const double* V, const std::int32_t* F, std::int32_t f, int c) {
  return V + 3 * static_cast<std::size_t>(F[3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(c)]);
}

// The same for face f of `mesh`, from its flat arrays.
inline const double* FaceCorner(const Mesh& mesh, std::int32_t f, int c) {
  return FaceCorner(mesh.flatV.data(), mesh.flatF.data(), f, c);
}

// Checks that `mesh` is one the transfer can index safely: every corner of
// every face has a vertex index in [0, nV) and a texture-coordinate index in
// [0, nTC), and, when `needFaces`, that there is at least one face.
// Throws std::runtime_error naming the first offending face and corner.
void ValidateMesh(const Mesh& mesh, bool needFaces);

// Length of the diagonal of the axis-aligned box around the corners of the
// mesh's faces (validated), those with three finite coordinates; 0 when
// there is none. Infinity when the box is too large for the length to be a
// number.
double BoundingBoxDiagonal(const Mesh& mesh);

}  // namespace texshift
