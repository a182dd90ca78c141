/*
 * Assembles a whole FBX document as one string: header, global settings, a geometry, a model and
 * the connections between them. Small helpers format numbers, arrays and integer properties, and
 * FbxText joins their output in file order. Positions stay per vertex, while normals and UV
 * indices are laid out in the order of the mesh's corners. The ids 1000 and 2000 given to the
 * objects have to match those in the connections.
 */
#include "fbx_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace texshift::testing {
namespace {

// Fixed notation (the library's text reader takes no exponents) with nine
// significant digits, what a float needs to come back.
std::string Number(double v) {
  // 123.456 has exponent 2 and gets 6 decimals, 0.25 has exponent -1 and gets 9. Zero is set apart
  // because its logarithm is minus infinity, which has no int value; from 1e9 up the count is held
  // at 0.
  const int decimals = v == 0.0 ? 0 : std::max(0, 8 - static_cast<int>(std::floor(std::log10(std::fabs(v)))));
  // The largest double has 309 digits before the point and the smallest takes 332 after it, so 400
  // characters are enough.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// Lets Array serve both element types: an int32 picks this overload, while a float promotes to
// double and picks the one above.
std::string Number(std::int32_t v) { return std::to_string(v); }

// `name: *N { a: v,v,... }` at `indent` tabs.
template <typename T>
std::string Array(const char* name, const std::vector<T>& values, const std::string& indent) {
  std::string text = indent + name + ": *" + std::to_string(values.size()) + " {\n" + indent + "\ta: ";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + Number(values[i]);
  return text + "\n" + indent + "}\n";
}

std::string Property(const char* name, int value) {
  return std::string("\t\tP: \"") + name + "\", \"int\", \"Integer\", \"\"," + std::to_string(value) + "\n";
}

}  // namespace

std::string FbxText(const TestMesh& m, const FbxGlobals& g, const std::vector<float>& normals) {
  std::vector<std::int32_t> polygon(m.indices.begin(), m.indices.end());
  // Storing -v - 1 makes the end of a polygon recognisable even at vertex 0: corners 0, 1, 2
  // become 0, 1, -3.
  for (std::size_t k = 2; k < polygon.size(); k += 3) polygon[k] = -polygon[k] - 1;  // a polygon's last corner
  std::vector<float> cornerNormals;
  for (std::int32_t v : m.indices) {
    // Repeats a vertex's normal for each corner that uses it; without normals the condition fails
    // at once and the list stays empty.
    for (int k = 0; k < 3 && !normals.empty(); ++k) cornerNormals.push_back(normals[3 * static_cast<std::size_t>(v) + k]);
  }
  std::string text = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n";
  text += "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n";
  text += Property("UpAxis", g.upAxis) + Property("UpAxisSign", g.upSign) + Property("FrontAxis", g.frontAxis) +
          Property("FrontAxisSign", g.frontSign) + Property("CoordAxis", g.coordAxis) +
          Property("CoordAxisSign", g.coordSign);
  text += "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\"," + Number(g.unitCentimetres) + "\n\t}\n}\n";
  text += "Objects:  {\n\tGeometry: 1000, \"Geometry::surface\", \"Mesh\" {\n";
  text += Array("Vertices", m.positions, "\t\t") + Array("PolygonVertexIndex", polygon, "\t\t");
  text += "\t\tGeometryVersion: 124\n";
  if (!normals.empty()) {
    text += "\t\tLayerElementNormal: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"\"\n"
            "\t\t\tMappingInformationType: \"ByPolygonVertex\"\n\t\t\tReferenceInformationType: \"Direct\"\n";
    text += Array("Normals", cornerNormals, "\t\t\t") + "\t\t}\n";
  }
  text += "\t\tLayerElementUV: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"UVMap\"\n"
          "\t\t\tMappingInformationType: \"ByPolygonVertex\"\n\t\t\tReferenceInformationType: \"IndexToDirect\"\n";
  // The vertex indices double as UV indices, which is right only where UV i belongs to vertex i.
  text += Array("UV", m.uv, "\t\t\t") + Array("UVIndex", m.indices, "\t\t\t") + "\t\t}\n";
  text += "\t\tLayer: 0 {\n\t\t\tVersion: 100\n";
  // Has to appear under the same condition as the normal layer above, since it refers to that
  // layer by type and index.
  if (!normals.empty()) text += "\t\t\tLayerElement:  {\n\t\t\t\tType: \"LayerElementNormal\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n";
  text += "\t\t\tLayerElement:  {\n\t\t\t\tType: \"LayerElementUV\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n\t\t}\n\t}\n";
  text += "\tModel: 2000, \"Model::surface\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n}\n";
  // Child first, then parent: the geometry goes under the model, and the model under id 0, the
  // scene's root.
  text += "Connections:  {\n\tC: \"OO\",1000,2000\n\tC: \"OO\",2000,0\n}\n";
  return text;
}

}  // namespace texshift::testing
