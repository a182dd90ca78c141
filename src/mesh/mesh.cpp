#include "mesh/mesh.hpp"

#include <limits>
#include <stdexcept>

#include "app/log.hpp"

namespace texshift {
namespace {

constexpr std::size_t kMaxCount = std::numeric_limits<std::int32_t>::max();

// Counts of elements must fit the signed 32-bit counts and the flat arrays'
// 32-bit indices (3 entries per face, 3 coordinates per vertex).
std::int32_t CheckedCount(std::size_t count, std::size_t perElement, const char* what) {
  if (count > kMaxCount / perElement) {
    throw std::runtime_error(std::string("too many ") + what + " for 32-bit indices");
  }
  return static_cast<std::int32_t>(count);
}

}  // namespace

void Mesh::LoadObj(const char* filename) {
  LogLine("LoadObj ", filename);

  const bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, filename,
                                   nullptr, true, true);
  // The library signals an unreadable file only through its result and its
  // error text; with no shape there is nothing to take faces from either.
  if (!ok && shapes.empty()) {
    std::string reason = err;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    throw std::runtime_error(reason.empty() ? "cannot read OBJ file" : reason);
  }

  nV = CheckedCount(attrib.vertices.size() / 3, 3, "vertices");
  flatV.resize(3 * static_cast<std::size_t>(nV));
  for (std::size_t i = 0; i < flatV.size(); ++i) flatV[i] = attrib.vertices[i];

  LogLine("Load Vertex ", filename);

  nTC = CheckedCount(attrib.texcoords.size() / 2, 2, "texture coordinates");
  flatTC.resize(2 * static_cast<std::size_t>(nTC));
  for (std::size_t i = 0; i < flatTC.size(); ++i) flatTC[i] = attrib.texcoords[i];

  if (shapes.empty()) throw std::runtime_error("no faces: the file holds no shape");
  const tinyobj::mesh_t& first = shapes[0].mesh;
  nF = CheckedCount(first.num_face_vertices.size(), 3, "faces");
  if (first.indices.size() != 3 * static_cast<std::size_t>(nF)) {
    throw std::runtime_error("face list of the first shape is not made of triangles");
  }
  flatF.resize(3 * static_cast<std::size_t>(nF));
  flatFTC.resize(3 * static_cast<std::size_t>(nF));
  for (std::size_t i = 0; i < flatF.size(); ++i) {
    flatF[i] = first.indices[i].vertex_index;
    flatFTC[i] = first.indices[i].texcoord_index;
  }

  using RowMajorD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  using RowMajorI = Eigen::Matrix<int, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  V = Eigen::Map<const RowMajorD>(flatV.data(), nV, 3);
  F = Eigen::Map<const RowMajorI>(flatF.data(), nF, 3);
  TC = Eigen::Map<const RowMajorD>(flatTC.data(), nTC, 2);
  FTC = Eigen::Map<const RowMajorI>(flatFTC.data(), nF, 3);

  LogLine("V:", std::to_string(V.rows()) + " " + std::to_string(V.cols()));
  LogLine("F:", std::to_string(F.rows()) + " " + std::to_string(F.cols()));
  LogLine("TC:", std::to_string(TC.rows()) + " " + std::to_string(TC.cols()));
  LogLine("FTC:", std::to_string(FTC.rows()) + " " + std::to_string(FTC.cols()));
  LogLine("Done!");
}

void ValidateMesh(const Mesh& mesh, bool needFaces) {
  if (needFaces && mesh.nF == 0) {
    throw std::runtime_error("the first shape has no faces, so there is no surface to match against");
  }
  for (std::int32_t f = 0; f < mesh.nF; ++f) {
    for (int c = 0; c < 3; ++c) {
      const std::size_t i = 3 * static_cast<std::size_t>(f) + c;
      const std::int32_t vi = mesh.flatF[i];
      const std::int32_t ti = mesh.flatFTC[i];
      std::string what;
      if (vi < 0 || vi >= mesh.nV) {
        what = "vertex index " + std::to_string(vi) + " outside [0, " + std::to_string(mesh.nV) + ")";
      } else if (ti == -1) {
        what = "no texture coordinate";
      } else if (ti < 0 || ti >= mesh.nTC) {
        what = "texture coordinate index " + std::to_string(ti) + " outside [0, " +
               std::to_string(mesh.nTC) + ")";
      }
      if (!what.empty()) {
        throw std::runtime_error("face " + std::to_string(f) + " corner " + std::to_string(c) +
                                 ": " + what);
      }
    }
  }
}

}  // namespace texshift
