#pragma once
// The records an OBJ text's pieces are parsed into, and their join into the
// records of one parse of the whole text. Internal to the mesh folder: used
// by the parse in pieces (obj_pieces.cpp).
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "mesh/mesh.hpp"

namespace texshift {

// No line or count noted yet.
inline constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// What the join needs to know of a piece's lines; offsets are into the
// whole text, face ordinals count the piece's face lines from 0.
struct PieceScan {
  std::size_t vLines = 0;      // "v" lines
  std::size_t vtLines = 0;     // "vt" lines
  std::size_t faceLines = 0;   // "f" lines
  bool unsupported = false;    // an "l", "p" or "t" line
  // "s" lines that set the smoothing group (not all do):
  std::size_t facesBeforeS = kNone;  // face lines before the first
  std::size_t lastS = kNone;         // the last
  struct Group {               // a "g" or "o" line
    std::size_t faceOrdinal;   // face lines before it in the piece
    std::size_t vBefore;       // "v" lines before it in the piece
    char kind;                 // 'g' or 'o'
    std::size_t offset;
  };
  std::vector<Group> groups;
  // A face line that may hold a relative (negative) number: one with a
  // minus sign, or with a number of ten or more digits, which the library's
  // atoi may narrow to a negative int (4294967295 reads as -1).
  struct Relative {
    std::size_t faceOrdinal;
    std::size_t offset;
  };
  std::vector<Relative> relative;
};

// One piece: its range, its scan and the library's records of it.
struct Piece {
  std::size_t begin = 0, end = 0;
  PieceScan scan;
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::string warn, err;
  bool usable = false;  // scanned and parsed without a complaint
};

// Joins the parsed pieces of `text` into `mesh`'s records.
// Takes: `text`, the whole readied text (PrepareObjText) the pieces were cut
// from, and `pieces`, its pieces in file order, each [begin, end) starting at
// a line start and the next starting where it ends, each scanned and parsed
// (usable set only when both succeeded).
// Fills: on success, mesh.attrib and mesh.shapes with exactly what one
// triangulating parse of the whole text gives (vertices, colors and texcoords
// of the pieces in order; faces as triangles, 3 indices each, with material
// and smoothing group ids; shapes named and kept as the library does),
// mesh.objMaterials emptied, mesh.warn and mesh.err the pieces' texts in order;
// returns true. Returns false, leaving the mesh alone, when the result would
// not be exactly that of one parse (the caller then parses the text whole).
// Either way the pieces' records may be emptied (moved into the mesh or
// released): the pieces must not be joined again.
// The caller guarantees that text is the one the pieces' offsets refer to.
bool JoinPieces(const std::string& text, std::vector<Piece>& pieces, Mesh& mesh);

}  // namespace texshift
