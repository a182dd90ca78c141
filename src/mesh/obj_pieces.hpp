#pragma once
#include <cstddef>
#include <exception>
#include <string>

#include "mesh/mesh.hpp"

namespace texshift {

// Readies OBJ text for the library, line by line, the lines split as the
// library splits them (at "\n", "\r\n" or a lone "\r"; a NUL ends what it
// sees of a line): skin-weight ("vw") and normal ("vn") lines are blanked
// with spaces, and a face line of more than 1024 corners or with an index
// beyond a 32-bit int (which the library would wrap: 4294967297 as 1) is
// refused with std::runtime_error naming its line ("line 7: vertex index
// 4294967297 is out of range"). Blanking a line twice changes nothing.
void PrepareObjText(std::string& text);

// One OBJ file's text on its way into a mesh.
struct ObjText {
  std::string text;            // the file's contents; readied in place
  // The file's contents mapped into memory instead, NUL-terminated (at
  // mapped[mappedSize]): ReadObjTexts reads them in place of `text`, which
  // is filled from them only for ParseObjTexts.
  const char* mapped = nullptr;
  std::size_t mappedSize = 0;
  Mesh* mesh = nullptr;        // receives attrib, shapes, materials, warn, err
  std::size_t pieces = 1;      // how many pieces to cut the text into, at most
  bool joined = false;         // out: the records were joined from pieces
  bool direct = false;         // out: read by our own reader (obj_reader.hpp)
  std::exception_ptr failure;  // in: skip this text; out: why it failed
};

// Parses each text without a failure into its mesh's library records: the
// text is readied (PrepareObjText), cut at line starts into up to `pieces`
// pieces, and the pieces of all texts are parsed side by side on the OpenMP
// team, then joined into exactly the attrib and shapes of one triangulating
// parse of the whole readied text (warn keeps the pieces' warnings). A text
// the join cannot reproduce exactly (see the source) is parsed in one piece
// instead. A text's failure, what that one parse throws as Mesh::ParseObj
// describes, is stored in its `failure`; nothing is thrown or printed.
// Call from outside any parallel region.
void ParseObjTexts(ObjText* texts, std::size_t count);

}  // namespace texshift
