#pragma once
// An FBX file's declared units and axes (its GlobalSettings), and the
// transform that reads its points in metres with glTF's axes.
#include <string>

#include "mesh/node_transform.hpp"

namespace texshift {

// What an FBX file's GlobalSettings declare: the length of one of its units
// in centimetres (UnitScaleFactor: 1 centimetres, 100 metres), and which of
// its coordinates (0 x, 1 y, 2 z) points up, to the front and to the right
// (CoordAxis), each with its sign (+1 or -1). The defaults are FBX's own: a
// file that says nothing is in centimetres, +Y up, +Z front, +X right.
struct FbxSettings {
  double unitCentimetres = 1.0;
  int upAxis = 1, upSign = 1;
  int frontAxis = 2, frontSign = 1;
  int coordAxis = 0, coordSign = 1;
};

// How a file with `settings` is read: `matrix` maps its points to metres
// with +Y up, +Z front and +X right (glTF's axes; it is exactly the identity
// for a file already so), `mirrors` says the axis set is left-handed (the
// matrix's determinant is negative, so faces' corners must be taken in the
// other order to keep their side), and `note` says what was converted
// ("centimetres, Z up: read as metres, Y up"; empty when nothing was).
struct FbxConversion {
  NodeMatrix matrix;
  bool mirrors = false;
  std::string note;
};

// The conversion of `settings`. Throws std::runtime_error with a one-line
// reason when the unit is not a positive finite number, an axis is not 0, 1
// or 2, the three axes are not all different, or a sign is not +1 or -1.
FbxConversion FbxConversionOf(const FbxSettings& settings);

}  // namespace texshift
