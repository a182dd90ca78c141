/*
 * Copies a mesh's row-major flat arrays into its dense matrices and logs the matrices' sizes.
 * FillMeshMatrices has to run before LogMeshShapes, which looks at the matrices and not at the
 * counts.
 */
#include "mesh/mesh_shapes.hpp"

#include <string>

#include "common/log.hpp"

namespace texshift {

void FillMeshMatrices(Mesh& mesh) {
  using RowMajorD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  using RowMajorI = Eigen::Matrix<int, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  // The map only views the flat array; the assignment copies it, reordering to the matrix's
  // column-major storage.
  mesh.V = Eigen::Map<const RowMajorD>(mesh.flatV.data(), mesh.nV, 3);
  mesh.F = Eigen::Map<const RowMajorI>(mesh.flatF.data(), mesh.nF, 3);
  mesh.TC = Eigen::Map<const RowMajorD>(mesh.flatTC.data(), mesh.nTC, 2);
  mesh.FTC = Eigen::Map<const RowMajorI>(mesh.flatFTC.data(), mesh.nF, 3);
}

void LogMeshShapes(const Mesh& mesh) {
  LogLine("V:", std::to_string(mesh.V.rows()) + " " + std::to_string(mesh.V.cols()));
  LogLine("F:", std::to_string(mesh.F.rows()) + " " + std::to_string(mesh.F.cols()));
  LogLine("TC:", std::to_string(mesh.TC.rows()) + " " + std::to_string(mesh.TC.cols()));
  LogLine("FTC:", std::to_string(mesh.FTC.rows()) + " " + std::to_string(mesh.FTC.cols()));
  LogLine("Done!");
}

}  // namespace texshift
