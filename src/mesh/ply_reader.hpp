#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mesh/mesh.hpp"

namespace texshift {

// A PLY scalar type: its size and whether it is a float or a signed integer.
struct PlyType {
  std::uint32_t bytes = 0;
  bool isFloat = false;
  bool isSigned = false;
};

// One property of a PLY element: a scalar of type `type`, or a list whose
// length is of type `type` and its entries of type `entry`.
struct PlyProperty {
  std::string name;
  bool list = false;
  PlyType type;
  PlyType entry;
};

// One element of a PLY header ("vertex", "face", ...) with its claimed count.
struct PlyElement {
  std::string name;
  std::uint64_t count = 0;
  std::vector<PlyProperty> properties;
};

// What a PLY header says: whether the body is ASCII, its elements in order,
// and where the body starts.
struct PlyHeader {
  bool ascii = false;
  bool bigEndian = false;
  std::vector<PlyElement> elements;
  std::uint64_t bodyOffset = 0;
};

// Reads the header of the PLY file `path` (of `fileBytes` bytes) a chunk at
// a time, however long it is, up to and including "end_header" and its line
// end, and parses it (ParsePlyHeader). Refuses, with std::runtime_error and
// a one-line reason, a file that is no PLY as soon as a line shows it (a NUL
// byte or an unknown first word) and a header longer than memory allows.
PlyHeader ReadPlyHeader(const std::string& path, std::uint64_t fileBytes);

// Parses the header at the start of `text` (the file's first bytes, up to
// and including "end_header" and its line end). Throws std::runtime_error
// with a one-line reason for a header that is not PLY or is malformed.
PlyHeader ParsePlyHeader(const std::string& text);

// Throws std::runtime_error when the header's element counts claim more data
// than `fileBytes` (the whole file's size) can hold: each element takes at
// least its scalars' and list lengths' bytes in a binary body, and at least
// two bytes (a digit and a separator) per scalar or list length in an ASCII
// one; an element without properties at least one byte. Run before the body is read, so no count the file merely claims
// sizes an allocation.
void CheckPlyCounts(const PlyHeader& header, std::uint64_t fileBytes);

// Whether the "face" element has a "texcoord" list: texture coordinates per
// face corner (u, v pairs), a form the scene library folds into one per
// vertex, losing seams.
bool HasFaceTexcoords(const PlyHeader& header);

// Reads the PLY file `path` whose header is `header` (parsed, counts checked)
// into the freshly constructed `mesh`: positions (and nx ny nz normals) of
// the "vertex" element, polygons of the "face" element ("vertex_indices" or
// "vertex_index") cut into fans (0, i, i + 1), and texture coordinates: each
// corner's from the face's "texcoord" list when the faces have one (nTC =
// the corners of the polygons; a face whose list does not hold two numbers
// per corner gets -1), else each vertex's "s t", "u v" or "texture_u
// texture_v" (nTC = nV). Other elements and properties are read past. Fills
// counts and flat arrays only. Throws std::runtime_error with a one-line
// reason for a body that ends early, an unparsable number or a polygon of
// fewer than 3 or more than 1024 corners; vertex indices are left to
// ValidateMesh. The body is read a chunk at a time and only as far as the
// header's elements reach; first the mesh the "vertex" and "face" counts
// make is checked against the memory the process can take
// (RequireMeshFits).
void ReadPly(const std::string& path, const PlyHeader& header, Mesh& mesh);

}  // namespace texshift
