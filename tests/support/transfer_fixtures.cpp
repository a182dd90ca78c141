/*
 * Builds meshes and textures for transfer tests, either in memory from generated data or through
 * the real loaders from a case directory.
 */
#include "transfer_fixtures.hpp"

#include <gtest/gtest.h>

namespace texshift::testing {

Mesh MeshFromExample(const example::ExampleMesh& e) {
  Mesh m;
  // The flat arrays hold 3 values per vertex, 2 per texture coordinate and 3 per face, so 12
  // values in V mean 4 vertices.
  m.nV = static_cast<int>(e.V.size() / 3);
  m.nTC = static_cast<int>(e.TC.size() / 2);
  m.nF = static_cast<int>(e.F.size() / 3);
  m.flatV = e.V;
  m.flatTC = e.TC;
  m.flatF = e.F;
  m.flatFTC = e.FTC;
  using RowMajorD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  using RowMajorI = Eigen::Matrix<int, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  // Row-major maps make row i the values 3i to 3i + 2 of the flat array; Eigen's default
  // column-major order would mix up vertices.
  m.V = Eigen::Map<const RowMajorD>(m.flatV.data(), m.nV, 3);
  m.TC = Eigen::Map<const RowMajorD>(m.flatTC.data(), m.nTC, 2);
  m.F = Eigen::Map<const RowMajorI>(m.flatF.data(), m.nF, 3);
  m.FTC = Eigen::Map<const RowMajorI>(m.flatFTC.data(), m.nF, 3);
  return m;
}

void FillPlanes(Texture& t, int W, int H) {
  t.width = W;
  t.height = H;
  t.outWidth = W;
  t.outHeight = H;
  const std::size_t n = static_cast<std::size_t>(W) * H;
  // assign sizes the planes, which the indexed writes below rely on, and clears what an earlier
  // use left.
  for (auto* p : {&t.inR, &t.inG, &t.inB, &t.accR, &t.accG, &t.accB, &t.weight}) p->assign(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    t.inR[i] = static_cast<float>(i);
    t.inG[i] = 10.0f * i;
    t.inB[i] = -1.0f * i;
  }
}

void LoadCase(const std::string& dir, LoadedCase& c) {
  ::testing::internal::CaptureStdout();
  c.source.LoadObj((dir + "/source.obj").c_str());
  c.target.LoadObj((dir + "/target.obj").c_str());
  c.textures[0].LoadEXR((dir + "/D.exr").c_str());
  c.textures[1].LoadEXR((dir + "/S.exr").c_str());
  c.textures[2].LoadEXR((dir + "/R.exr").c_str());
  ::testing::internal::GetCapturedStdout();
}

}  // namespace texshift::testing
