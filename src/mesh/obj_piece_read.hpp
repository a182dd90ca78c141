#pragma once
// One piece of an OBJ text read by the reader of our own (obj_reader.hpp):
// its lines parsed into arrays of the piece, for the assembly to place.
// Internal to the mesh folder.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace texshift {

struct PieceRead {
  std::size_t begin = 0, end = 0;  // [begin, end) of the text; begin a line start

  // Attributes in file order, as the library's single-precision values.
  std::vector<float> v, tc, n;  // 3, 2 and 3 per line

  // Face lines: corner count (3 or 4) each, and their corners, 3 indices per
  // corner (position, texture coordinate, normal), 0-based, -1 for none. A
  // relative index is resolved against the piece's own count at its line;
  // its place in `corners` is listed in `relative` for the assembly to add
  // the counts of the pieces before.
  std::vector<std::uint8_t> faceSize;
  std::vector<std::int32_t> corners;
  std::vector<std::size_t> relative[3];  // by role: position, texcoord, normal
  std::size_t triangles = 0;             // 1 per triangle line, 2 per quadrilateral

  // A quadrilateral is split by the library only while its corners name
  // vertices already read; else it is dropped. For the check against the
  // pieces before: the largest (absolute index - piece's vertex count at its
  // line), and the smallest relative index resolved in the piece.
  std::int64_t quadBeyond = std::numeric_limits<std::int64_t>::min();
  std::int64_t quadRelativeLow = std::numeric_limits<std::int64_t>::max();

  // "g" and "o" lines, by the face lines and triangles before them.
  struct Break {
    std::size_t faces, triangles;
  };
  std::vector<Break> breaks;
  // "usemtl" lines, by the face lines before them.
  struct Use {
    std::size_t faces;
    std::string name;
    std::int32_t material = -1;  // set by the assembly
  };
  std::vector<Use> uses;
  std::vector<std::string> libraries;  // "mtllib" names, in order

  bool ok = false;  // read to its end as the library would read it
};

// Reads the lines of text[piece.begin, piece.end) into `piece`, setting ok,
// or leaving ok clear at the first line the reader does not take exactly as
// the library does. `text` must be NUL-terminated at text[size] (a
// std::string's data()).
void ReadPiece(const char* text, std::size_t size, PieceRead& piece);

}  // namespace texshift
