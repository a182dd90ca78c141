/*
 * Copies an example mesh's flat arrays into a Mesh and derives its counts and Eigen matrices from
 * them.
 */
#include "transfer_fixtures.hpp"

namespace texshift::testing {

Mesh MeshFromExample(const example::ExampleMesh& e) {
  Mesh m;
  m.nV = static_cast<int>(e.V.size() / 3);
  m.nTC = static_cast<int>(e.TC.size() / 2);
  m.nF = static_cast<int>(e.F.size() / 3);
  m.flatV = e.V;
  m.flatTC = e.TC;
  m.flatF = e.F;
  m.flatFTC = e.FTC;
  using RowMajorD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  using RowMajorI = Eigen::Matrix<int, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  // The flat arrays hold one vertex after another, so they are mapped as row-major; Eigen's
  // column-major default would mix up the coordinates.
  m.V = Eigen::Map<const RowMajorD>(m.flatV.data(), m.nV, 3);
  m.TC = Eigen::Map<const RowMajorD>(m.flatTC.data(), m.nTC, 2);
  m.F = Eigen::Map<const RowMajorI>(m.flatF.data(), m.nF, 3);
  m.FTC = Eigen::Map<const RowMajorI>(m.flatFTC.data(), m.nF, 3);
  return m;
}

}  // namespace texshift::testing
