#pragma once
#include <cstddef>

#include "mesh/obj_pieces.hpp"

namespace texshift {

// Reads OBJ texts straight into their meshes' flat arrays, side by side on
// the OpenMP team, for texts made only of the statements real files hold:
// "v", "vt", "vn", triangles and quadrilaterals "f" with any of the index
// forms v, v/t, v//n, v/t/n (relative indices too), "o", "g", "s", "usemtl",
// "mtllib", comments, blank lines, and any other statement the OBJ library
// ignores; numbers in the plain decimal form [-]digits[.digits][e[±]digits].
// Takes: `count` texts; those with a failure are skipped. Each text is cut
// into up to its `pieces` pieces at line starts.
// Fills, for each text it reads (setting `direct`): its mesh's flatV, flatTC,
// flatN (nN × 3, empty when the file has no normals), flatF, flatFTC, flatFN
// (every triangle of the file, 3 corners each, -1 for a corner without a
// texture coordinate or normal; flatFN empty without normals), faceMaterial,
// materials (named in order of first "usemtl"; both empty without any) and
// materialLibraries, with readDirect set and shapeTriangles holding the
// triangles of each shape the library would make. The values are exactly
// those of the library's triangulating parse (the library's number
// arithmetic, its quadrilateral split, its shape rules).
// A text holding anything else (a polygon of other than 3 or 4 corners, a
// line, point or tag statement, a number of another form, an index of 0 or
// of ten digits, a quadrilateral the library would drop, a NUL inside a
// statement, ...) is left untouched with `direct` clear, for ParseObjTexts.
// Running out of memory is stored as the text's failure. Nothing is thrown
// or printed. Call from outside any parallel region.
void ReadObjTexts(ObjText* texts, std::size_t count);

}  // namespace texshift
