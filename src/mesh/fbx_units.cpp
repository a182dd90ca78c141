#include "mesh/fbx_units.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace texshift {
namespace {

// The names of the common units by their length in centimetres; any other
// length is named by its number.
std::string UnitName(double centimetres) {
  struct Named {
    double centimetres;
    const char* name;
  } const names[] = {{0.1, "millimetres"}, {1.0, "centimetres"}, {2.54, "inches"}, {10.0, "decimetres"},
                     {30.48, "feet"},      {91.44, "yards"},      {100.0, "metres"}, {100000.0, "kilometres"}};
  // The file's value comes as a float: a near match is the unit it meant.
  for (const Named& n : names) {
    if (std::fabs(centimetres - n.centimetres) <= 1e-6 * n.centimetres) return n.name;
  }
  char text[64];
  std::snprintf(text, sizeof text, "units of %.9g cm", centimetres);
  return text;
}

std::string AxisName(int axis, int sign) { return std::string(sign < 0 ? "-" : "") + "XYZ"[axis]; }

void CheckAxis(const char* name, int axis, const char* signName, int sign) {
  if (axis < 0 || axis > 2) {
    throw std::runtime_error(std::string("GlobalSettings: ") + name + " " + std::to_string(axis) +
                             " is not an axis (0, 1 or 2)");
  }
  if (sign != 1 && sign != -1) {
    throw std::runtime_error(std::string("GlobalSettings: ") + signName + " " + std::to_string(sign) +
                             " is not a sign (1 or -1)");
  }
}

}  // namespace

FbxConversion FbxConversionOf(const FbxSettings& s) {
  if (!std::isfinite(s.unitCentimetres) || s.unitCentimetres <= 0.0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", s.unitCentimetres);
    throw std::runtime_error(std::string("GlobalSettings: UnitScaleFactor ") + text +
                             " is not a length (a positive number of centimetres)");
  }
  CheckAxis("UpAxis", s.upAxis, "UpAxisSign", s.upSign);
  CheckAxis("FrontAxis", s.frontAxis, "FrontAxisSign", s.frontSign);
  CheckAxis("CoordAxis", s.coordAxis, "CoordAxisSign", s.coordSign);
  if (s.upAxis == s.frontAxis || s.upAxis == s.coordAxis || s.frontAxis == s.coordAxis) {
    throw std::runtime_error("GlobalSettings: UpAxis " + std::to_string(s.upAxis) + ", FrontAxis " +
                             std::to_string(s.frontAxis) + " and CoordAxis " + std::to_string(s.coordAxis) +
                             " name one axis twice");
  }
  // Row r of the rotation picks the file's coordinate that becomes glTF's
  // axis r: right (x), up (y), front (z). A signed permutation, so its
  // inverse transpose is itself and normals map as points do.
  const double metres = s.unitCentimetres / 100.0;
  FbxConversion c;
  c.matrix = IdentityMatrix();
  const int from[3] = {s.coordAxis, s.upAxis, s.frontAxis};
  const int sign[3] = {s.coordSign, s.upSign, s.frontSign};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      c.matrix[static_cast<std::size_t>(4 * col + row)] = col == from[row] ? sign[row] * metres : 0.0;
    }
  }
  c.mirrors = Mirrors(c.matrix);
  const bool scaled = metres != 1.0;
  const bool turned = !(s.upAxis == 1 && s.upSign == 1 && s.frontAxis == 2 && s.frontSign == 1 && s.coordSign == 1);
  if (!scaled && !turned) return c;
  c.note = UnitName(s.unitCentimetres);
  std::string to = "metres";
  if (turned) {
    c.note += ", " + AxisName(s.upAxis, s.upSign) + " up";
    // The two usual sets (Y up with +Z front, Z up with -Y front) need no
    // front named; any other does.
    const bool usualFront = (s.upAxis == 1 && s.frontAxis == 2 && s.frontSign == 1) ||
                            (s.upAxis == 2 && s.frontAxis == 1 && s.frontSign == -1);
    if (!usualFront) c.note += ", " + AxisName(s.frontAxis, s.frontSign) + " front";
    if (c.mirrors) c.note += ", left-handed";
    to += ", Y up";
  }
  c.note += ": read as " + to;
  return c;
}

}  // namespace texshift
