/*
 * Drives the mesh, material and image readers with arbitrary input and judges what comes back. The
 * loading functions write the bytes to a scratch file, read it, take a std::exception as a
 * refusal, and abort through Check when an accepted result breaks an invariant. The comparing
 * functions instead parse one text by two routes and return a description of the first mismatch,
 * with an empty string for agreement. Their helpers follow the same convention, so results pass
 * straight up. Sums of the values read end in one shared volatile, which keeps the reads in the
 * program.
 */
#include "fuzz_input.hpp"

#include "fuzz_scratch.hpp"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <exception>
#include <new>
#include <sstream>
#include <vector>

#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "mesh/mtl_file.hpp"
#include "mesh/obj_pieces.hpp"
#include "mesh/obj_reader.hpp"
#include "texture/exr_header.hpp"
#include "texture/image_codec.hpp"
#include "texture/image_file.hpp"
#include "texture/texture.hpp"

namespace texshift::fuzz {
namespace {

// Aborts rather than throws: several callers check inside a try block that takes any
// std::exception as a refused file, so a thrown failure would be swallowed there.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

// Sums values so that reading them cannot be optimised away.
volatile double sink = 0.0;

// Element-wise, bit for bit (NaNs included).
template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  // The empty case is split off because data() of an empty vector may be null, which memcmp must
  // not be given even for zero bytes. Comparing bytes also tells 0.0 from -0.0, which == would
  // not.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Compares field by field, as tinyobj's index_t has no equality operator. The size test comes
// first so that b[i] stays in range.
bool SameIndices(const std::vector<tinyobj::index_t>& a, const std::vector<tinyobj::index_t>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].vertex_index != b[i].vertex_index || a[i].normal_index != b[i].normal_index ||
        a[i].texcoord_index != b[i].texcoord_index) {
      return false;
    }
  }
  return true;
}

// The float values go through SameBits because a plain vector comparison would report a NaN as
// different from itself.
bool SameTags(const std::vector<tinyobj::tag_t>& a, const std::vector<tinyobj::tag_t>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].intValues != b[i].intValues ||
        !SameBits(a[i].floatValues, b[i].floatValues) || a[i].stringValues != b[i].stringValues) {
      return false;
    }
  }
  return true;
}

// Rethrows the stored exception to learn its type, giving text that two runs can be compared by.
// Null gives "", meaning success; the "exception: " prefix keeps a failure with an empty message
// from looking like one.
std::string FailureText(const std::exception_ptr& failure) {
  if (!failure) return "";
  try {
    // bad_alloc derives from std::exception, so its handler must stay first. It returns a fixed
    // word, leaving out the library's own message.
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  } catch (...) {
    return "unknown";
  }
}

// Compares from the shared arrays down to the single shapes and returns at the first mismatch, so
// the text names the earliest difference in this order. Warnings are not compared.
std::string RecordsDifference(const Mesh& a, const Mesh& b) {
  const tinyobj::attrib_t &x = a.attrib, &y = b.attrib;
  if (!SameBits(x.vertices, y.vertices)) return "vertices";
  if (!SameBits(x.vertex_weights, y.vertex_weights)) return "vertex weights";
  if (!SameBits(x.normals, y.normals)) return "normals";
  if (!SameBits(x.texcoords, y.texcoords)) return "texcoords";
  if (!SameBits(x.texcoord_ws, y.texcoord_ws)) return "texcoord ws";
  if (!SameBits(x.colors, y.colors)) return "colors";
  // Compared by count only, as objMaterials is further down.
  if (x.skin_weights.size() != y.skin_weights.size()) return "skin weights";
  // Equal counts are settled before the loop, which indexes both shape lists with the same i.
  if (a.shapes.size() != b.shapes.size()) {
    return "shape count " + std::to_string(a.shapes.size()) + " vs " + std::to_string(b.shapes.size());
  }
  for (std::size_t i = 0; i < a.shapes.size(); ++i) {
    const tinyobj::shape_t &s = a.shapes[i], &t = b.shapes[i];
    const std::string where = "shape " + std::to_string(i) + ": ";
    if (s.name != t.name) return where + "name \"" + s.name + "\" vs \"" + t.name + "\"";
    if (!SameIndices(s.mesh.indices, t.mesh.indices)) return where + "face corners";
    if (s.mesh.num_face_vertices != t.mesh.num_face_vertices) return where + "face sizes";
    if (s.mesh.material_ids != t.mesh.material_ids) return where + "material ids";
    if (s.mesh.smoothing_group_ids != t.mesh.smoothing_group_ids) return where + "smoothing groups";
    if (!SameTags(s.mesh.tags, t.mesh.tags)) return where + "tags";
    if (!SameIndices(s.lines.indices, t.lines.indices) ||
        s.lines.num_line_vertices != t.lines.num_line_vertices) {
      return where + "lines";
    }
    if (!SameIndices(s.points.indices, t.points.indices)) return where + "points";
  }
  if (a.objMaterials.size() != b.objMaterials.size()) return "materials";
  if (a.err != b.err) return "error text";
  return "";
}

// The lines of OBJ text as the library splits them (at "\n", "\r\n" or a
// lone "\r").
std::vector<std::string> ObjLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(line);
      line.clear();
      // Steps over the second half of a "\r\n" pair, which would otherwise add an empty line:
      // "a\r\nb\rc" gives "a", "b", "c".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // Keeps a last line that has no line end. Text that ends in a line end gets no extra entry:
  // "a\n" is one line, "a\n\n" is two.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Hands the library every usemtl name (as materials, in order of first
// use) when it asks for `kAllNames`, and notes every other mtllib name it is
// asked for, refusing it.
constexpr const char* kAllNames = "\x01all-usemtl-names";
// The names must be filled in before the parse starts, since the reader is asked for them at the
// first mtllib line; libraries fills up during the parse.
struct NamingReader : tinyobj::MaterialReader {
  std::vector<std::string> names, libraries;
  bool operator()(const std::string& id, std::vector<tinyobj::material_t>* materials,
                  std::map<std::string, int>* byName, std::string*, std::string*) override {
    if (id != kAllNames) {
      if (!id.empty()) libraries.push_back(id);
      return false;
    }
    for (const std::string& name : names) {
      // A repeated name is not inserted again, so each id equals the position of its material:
      // "red", "blue", "red" gives red 0 and blue 1, with two materials. The size is read before
      // the new material is appended.
      if (byName->emplace(name, static_cast<int>(materials->size())).second) {
        materials->emplace_back();
        materials->back().name = name;
      }
    }
    return true;
  }
};

// The library's triangulating parse of `text` with normals and material
// ids: skin-weight lines left out (their parse may be undefined), the
// names of the usemtl lines handed over before the first line.
bool ReferenceParse(const std::string& text, tinyobj::attrib_t& attrib, std::vector<tinyobj::shape_t>& shapes,
                    NamingReader& reader) {
  // This line has to come first: the library resolves a usemtl name when it meets it, and a name
  // not yet known would get the id -1.
  std::string readied = std::string("mtllib ") + kAllNames + "\n";
  for (const std::string& line : ObjLines(text)) {
    // The library handles a line as a C string, so whatever follows a NUL byte must not count when
    // the statement is recognised. The full line is still what gets passed on.
    const std::string seen = line.substr(0, line.find('\0'));
    const std::size_t t = seen.find_first_not_of(" \t");
    const std::string token = t == std::string::npos ? "" : seen.substr(t);
    // An empty line stands in for the skipped one, so the number of lines is kept. A word such as
    // "vwx" is not matched, because a blank must follow "vw".
    if (token.size() > 2 && token[0] == 'v' && token[1] == 'w' && (token[2] == ' ' || token[2] == '\t')) {
      readied += "\n";
      continue;
    }
    if (token.rfind("usemtl", 0) == 0) {
      // For "usemtl  red x", a is 8 and b is 11, which gives "red". Without a blank after the
      // name, b is npos and substr stops at the end of the token; without a name, "" is recorded.
      const std::size_t a = token.find_first_not_of(" \t", 6);
      const std::size_t b = a == std::string::npos ? a : token.find_first_of(" \t\r", a);
      reader.names.push_back(a == std::string::npos ? "" : token.substr(a, b - a));
    }
    readied += line + "\n";
  }
  std::istringstream in(readied);
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  return tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &reader, true, true);
}

// Our reader's normals and materials against the reference parse.
std::string NormalsAndMaterialsDifference(const Mesh& ours, const std::string& text) {
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  NamingReader reader;
  if (!ReferenceParse(text, attrib, shapes, reader)) return "the reference parse failed";
  // Copied into doubles so that the bytes can be compared with flatN, whatever real type the
  // library was built with.
  const std::vector<double> normals(attrib.normals.begin(), attrib.normals.end());
  if (!SameBits(ours.flatN, normals)) return "normals";
  std::vector<std::int32_t> normalIndex, material;
  // Without everyObject only the first shape counts, and the minimum covers a text that yields no
  // shape at all.
  const std::size_t taken = ours.everyObject ? shapes.size() : std::min<std::size_t>(1, shapes.size());
  for (std::size_t k = 0; k < taken; ++k) {
    for (const tinyobj::index_t& c : shapes[k].mesh.indices) normalIndex.push_back(c.normal_index);
    material.insert(material.end(), shapes[k].mesh.material_ids.begin(), shapes[k].mesh.material_ids.end());
  }
  // The library gives every corner an index even when the text has no normals, whereas the
  // expected result then is an empty list. The material ids below are treated alike when there is
  // no usemtl line.
  if (normals.empty()) normalIndex.clear();
  if (ours.flatFN != normalIndex) return "normal indices";
  if (reader.names.empty()) material.clear();
  if (ours.faceMaterial != material) return "face materials";
  std::vector<std::string> names;
  for (const MeshMaterial& m : ours.materials) names.push_back(m.name);
  // Repeats are dropped in the same order in which NamingReader hands out ids, so matching names
  // here also means that the face ids compared above refer to the same materials.
  std::vector<std::string> firstUse;
  for (const std::string& name : reader.names) {
    if (std::find(firstUse.begin(), firstUse.end(), name) == firstUse.end()) firstUse.push_back(name);
  }
  if (names != firstUse) return "material names";
  if (ours.materialLibraries != reader.libraries) return "material libraries";
  return "";
}

// Takes a parsed mesh as LoadObj does; the failure's text, "" if none.
std::string Take(Mesh& mesh, bool everyObject) {
  // Both sides of a comparison are taken under the same file name, so a message that quotes it
  // cannot cause a difference.
  mesh.everyObject = everyObject;
  mesh.warnIgnoredObjects = false;
  try {
    mesh.TakeParsedObj("input.obj");
  } catch (...) {
    return FailureText(std::current_exception());
  }
  return "";
}

}  // namespace

std::string ObjReaderDifference(const std::string& text, std::size_t pieces, bool everyObject, bool& direct) {
  Mesh ours, library;
  // Materials are kept only where asked for (the extended form).
  ours.readMaterials = true;
  ObjText read;
  read.text = text;
  read.mesh = &ours;
  read.pieces = pieces;
  ReadObjTexts(&read, 1);
  // Set before the first return, so the caller can tell "" for agreement from "" for a text left
  // to the library.
  direct = read.direct;
  if (!direct) return "";
  ObjText parsed;
  parsed.text = text;
  parsed.mesh = &library;
  ParseObjTexts(&parsed, 1);
  // Accepting a text that the library refuses counts as a difference; the opposite case ended
  // above, with direct false.
  if (parsed.failure) return "the reader took what the library refuses: " + FailureText(parsed.failure);
  std::vector<std::size_t> shapeTriangles;
  // num_face_vertices has one entry per face, so its size is the shape's face count.
  for (const tinyobj::shape_t& shape : library.shapes) shapeTriangles.push_back(shape.mesh.num_face_vertices.size());
  if (ours.shapeTriangles != shapeTriangles) {
    return "shapes: " + std::to_string(ours.shapeTriangles.size()) + " vs " + std::to_string(shapeTriangles.size());
  }
  const std::string failOurs = Take(ours, everyObject), failLibrary = Take(library, everyObject);
  if (failOurs != failLibrary) return "outcome: \"" + failOurs + "\" vs \"" + failLibrary + "\"";
  // Both failed with the same text, which is agreement; the arrays are not compared after a
  // failure.
  if (!failOurs.empty()) return "";
  if (ours.nV != library.nV || ours.nTC != library.nTC || ours.nF != library.nF) return "counts";
  if (!SameBits(ours.flatV, library.flatV)) return "positions";
  if (!SameBits(ours.flatTC, library.flatTC)) return "texture coordinates";
  if (ours.flatF != library.flatF) return "face vertices";
  if (ours.flatFTC != library.flatFTC) return "face texture coordinates";
  // The matrices are filled from the flat arrays by the same code.
  if (ours.F != library.F || ours.FTC != library.FTC || ours.V.rows() != library.V.rows() ||
      ours.TC.rows() != library.TC.rows()) {
    return "matrices";
  }
  return NormalsAndMaterialsDifference(ours, text);
}

std::string ObjPiecesDifference(const std::string& text, std::size_t pieces, bool& joined) {
  Mesh whole, cut;
  // Both entries go through a single ParseObjTexts call and differ only in the number of pieces,
  // so a mismatch comes from the cutting or joining.
  ObjText texts[2];
  texts[0].text = text;
  texts[0].mesh = &whole;
  texts[0].pieces = 1;
  texts[1].text = text;
  texts[1].mesh = &cut;
  texts[1].pieces = pieces;
  ParseObjTexts(texts, 2);
  // Reported before the outcomes are compared, so it is set for failing texts too.
  joined = texts[1].joined;
  const std::string failWhole = FailureText(texts[0].failure);
  const std::string failCut = FailureText(texts[1].failure);
  if (failWhole != failCut) return "outcome: \"" + failWhole + "\" vs \"" + failCut + "\"";
  if (!failWhole.empty()) return "";
  return RecordsDifference(whole, cut);
}

namespace {

// Checks a validated mesh's arrays against its counts and reads every
// vertex, texture coordinate and normal a face refers to (so a memory checker
// sees any index validation let through), and each face's material.
void CheckLoadedMesh(const Mesh& mesh) {
  // Expects a mesh that ValidateMesh has accepted. The sizes are checked first because the loop
  // below relies on them, and it uses the position and texture indices without a bounds test of
  // its own.
  const std::size_t nF = static_cast<std::size_t>(mesh.nF);
  Check(mesh.flatV.size() == 3 * static_cast<std::size_t>(mesh.nV), "flatV size");
  Check(mesh.flatTC.size() == 2 * static_cast<std::size_t>(mesh.nTC), "flatTC size");
  Check(mesh.flatF.size() == 3 * nF && mesh.flatFTC.size() == 3 * nF, "face list sizes");
  Check(mesh.V.rows() == mesh.nV && mesh.TC.rows() == mesh.nTC && mesh.F.rows() == mesh.nF &&
            mesh.FTC.rows() == mesh.nF,
        "matrix rows");
  Check(mesh.flatN.size() == 3 * static_cast<std::size_t>(mesh.nN), "flatN size");
  Check(mesh.flatFN.empty() || mesh.flatFN.size() == 3 * nF, "flatFN size");
  Check(mesh.faceMaterial.empty() || mesh.faceMaterial.size() == nF, "faceMaterial size");
  double sum = 0.0;
  for (std::size_t i = 0; i < 3 * nF; ++i) {
    const std::size_t v = static_cast<std::size_t>(mesh.flatF[i]);
    const std::size_t t = static_cast<std::size_t>(mesh.flatFTC[i]);
    sum += mesh.flatV[3 * v] + mesh.flatV[3 * v + 1] + mesh.flatV[3 * v + 2];
    sum += mesh.flatTC[2 * t] + mesh.flatTC[2 * t + 1];
    // A negative index marks a corner without a normal and is skipped; others must lie below nN
    // before they are used.
    if (!mesh.flatFN.empty() && mesh.flatFN[i] >= 0) {
      Check(mesh.flatFN[i] < mesh.nN, "normal index");
      sum += mesh.flatN[3 * static_cast<std::size_t>(mesh.flatFN[i])];
    }
  }
  for (std::int32_t m : mesh.faceMaterial) {
    // -1 stands for a face without a material. With two materials -1, 0 and 1 pass; with none,
    // only -1 does.
    Check(m >= -1 && m < static_cast<std::int32_t>(mesh.materials.size()), "face material");
  }
  sink = sink + sum;
}

}  // namespace

void LoadObjBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size) {
  WriteScratch(scratchPath, data, size);
  Mesh mesh;
  mesh.warnIgnoredObjects = false;  // the harness prints nothing of its own
  try {
    mesh.LoadObj(scratchPath.c_str());
    // Loading and validation share one handler, so a refusal by either ends the run quietly.
    // Something thrown that is not a std::exception is not caught and surfaces as a crash.
    ValidateMesh(mesh, false);
  } catch (const std::exception&) {
    return;
  }
  CheckLoadedMesh(mesh);
}

void LoadMtlBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size) {
  WriteScratch(scratchPath, data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<MeshMaterial> materials;
  // Collects names wherever "newmtl " occurs, even in mid-line, since they only serve as requests
  // to the reader. In "newmtl red\n" at is 0 and end is 10, so the name is the 3 characters from
  // position 7. The cap bounds the work per input.
  for (std::size_t at = text.find("newmtl "); at != std::string::npos && materials.size() < 64;
       at = text.find("newmtl ", at + 1)) {
    const std::size_t end = text.find_first_of(" \t\r\n", at + 7);
    materials.push_back({text.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7), {}});
  }
  const std::vector<std::string> wanted = {"map_Kd", "bump", "norm"};
  std::vector<std::string> warnings;
  try {
    ReadMtlFile(scratchPath, wanted, "/nonexistent/", materials, warnings);
  } catch (const std::exception&) {
    return;
  }
  for (const MeshMaterial& m : materials) {
    for (const MaterialTexture& t : m.textures) {
      Check(!t.path.empty(), "a texture without a path");
      // These three names repeat the wanted list above; a statement added there must be added here
      // too, or its textures abort the run.
      Check(SameMtlStatement(t.kind, "map_Kd") || SameMtlStatement(t.kind, "bump") || SameMtlStatement(t.kind, "norm"),
            "a texture of a statement not asked for");
    }
  }
}

void LoadMeshBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size) {
  WriteScratch(scratchPath, data, size);
  Mesh mesh;
  try {
    ReadMeshFile(scratchPath, 0, mesh);
    // Runs before CheckLoadedMesh, which demands a texture coordinate index for every face corner.
    RequireTextureCoordinates(mesh);
    ValidateMesh(mesh, false);
  } catch (const std::exception&) {
    return;
  }
  CheckLoadedMesh(mesh);
}

void LoadExrBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size) {
  WriteScratch(scratchPath, data, size);
  try {
    const ExrLayout layout = InspectExr(scratchPath.c_str());
    // Widened before multiplying, since 65536 × 65536 does not fit in 32 bits. A 256 × 256 window
    // is just loaded, while 257 × 256 is left at the inspection.
    if (std::int64_t{layout.width} * layout.height > kMaxLoadedTexels) return;
    Texture texture;
    texture.LoadEXR(scratchPath.c_str());
    const std::size_t n =
        static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height);
    // The header inspection and the full load read the same file separately, so their sizes are
    // held against each other.
    Check(texture.width == layout.width && texture.height == layout.height, "size as inspected");
    double sum = 0.0;
    for (const auto* plane : {&texture.inR, &texture.inG, &texture.inB, &texture.accR,
                                            &texture.accG, &texture.accB, &texture.weight}) {
      Check(plane->size() == n, "plane size");
      for (const float v : *plane) sum += v;
    }
    sink = sink + sum;
  } catch (const std::exception&) {
  }
}

void LoadImageBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size) {
  // Named here so the codec is linked in and used directly, never looked
  // for as a module.
  Check(texshift_image_codec() != nullptr, "image codec linked in");
  WriteScratch(scratchPath, data, size);
  try {
    const ImageLayout layout = InspectImage(scratchPath.c_str());
    if (std::int64_t{layout.width} * layout.height > kMaxLoadedTexels) return;
    Texture texture;
    ReadImage(texture, scratchPath.c_str(), false);
    Check(texture.width == layout.width && texture.height == layout.height, "size as inspected");
    Check(texture.outWidth == texture.width && texture.outHeight == texture.height, "output size");
    Check(texture.channels == layout.channels && texture.channels >= 1 && texture.channels <= 4,
          "channel count");
    const std::size_t n =
        static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height);
    double sum = 0.0;
    // Visits all four planes, not just the used ones, to catch a stray allocation: with 3
    // channels, planes 0 to 2 must hold n values and plane 3 none.
    for (int c = 0; c < 4; ++c) {
      const std::size_t expected = c < texture.channels ? n : 0;
      Check(texture.InPlane(c).size() == expected && texture.AccPlane(c).size() == expected,
            "plane sizes");
      for (const float v : texture.InPlane(c)) sum += v;
      // The result planes must start at zero after a read; a NaN fails this test as well.
      for (const float v : texture.AccPlane(c)) Check(v == 0.0f, "zero result planes");
    }
    Check(texture.weight.size() == n, "weight size");
    sink = sink + sum;
  } catch (const std::exception&) {
  }
}

}  // namespace texshift::fuzz
