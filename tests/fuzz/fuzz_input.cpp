#include "fuzz_input.hpp"

#include "fuzz_scratch.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "mesh/mesh.hpp"
#include "mesh/mesh_file.hpp"
#include "mesh/obj_pieces.hpp"
#include "texture/exr_header.hpp"
#include "texture/image_codec.hpp"
#include "texture/image_file.hpp"
#include "texture/texture.hpp"

namespace texshift::fuzz {
namespace {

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
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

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

std::string FailureText(const std::exception_ptr& failure) {
  if (!failure) return "";
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  } catch (...) {
    return "unknown";
  }
}

std::string RecordsDifference(const Mesh& a, const Mesh& b) {
  const tinyobj::attrib_t &x = a.attrib, &y = b.attrib;
  if (!SameBits(x.vertices, y.vertices)) return "vertices";
  if (!SameBits(x.vertex_weights, y.vertex_weights)) return "vertex weights";
  if (!SameBits(x.normals, y.normals)) return "normals";
  if (!SameBits(x.texcoords, y.texcoords)) return "texcoords";
  if (!SameBits(x.texcoord_ws, y.texcoord_ws)) return "texcoord ws";
  if (!SameBits(x.colors, y.colors)) return "colors";
  if (x.skin_weights.size() != y.skin_weights.size()) return "skin weights";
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

}  // namespace

std::string ObjPiecesDifference(const std::string& text, std::size_t pieces, bool& joined) {
  Mesh whole, cut;
  ObjText texts[2];
  texts[0].text = text;
  texts[0].mesh = &whole;
  texts[0].pieces = 1;
  texts[1].text = text;
  texts[1].mesh = &cut;
  texts[1].pieces = pieces;
  ParseObjTexts(texts, 2);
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
    if (!mesh.flatFN.empty() && mesh.flatFN[i] >= 0) {
      Check(mesh.flatFN[i] < mesh.nN, "normal index");
      sum += mesh.flatN[3 * static_cast<std::size_t>(mesh.flatFN[i])];
    }
  }
  for (std::int32_t m : mesh.faceMaterial) {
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
    ValidateMesh(mesh, false);
  } catch (const std::exception&) {
    return;
  }
  CheckLoadedMesh(mesh);
}

void LoadMeshBytes(const std::string& scratchPath, const std::uint8_t* data, std::size_t size) {
  WriteScratch(scratchPath, data, size);
  Mesh mesh;
  try {
    ReadMeshFile(scratchPath, 0, mesh);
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
    if (std::int64_t{layout.width} * layout.height > kMaxLoadedTexels) return;
    Texture texture;
    texture.LoadEXR(scratchPath.c_str());
    const std::size_t n =
        static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height);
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
    for (int c = 0; c < 4; ++c) {
      const std::size_t expected = c < texture.channels ? n : 0;
      Check(texture.InPlane(c).size() == expected && texture.AccPlane(c).size() == expected,
            "plane sizes");
      for (const float v : texture.InPlane(c)) sum += v;
      for (const float v : texture.AccPlane(c)) Check(v == 0.0f, "zero result planes");
    }
    Check(texture.weight.size() == n, "weight size");
    sink = sink + sum;
  } catch (const std::exception&) {
  }
}

}  // namespace texshift::fuzz
