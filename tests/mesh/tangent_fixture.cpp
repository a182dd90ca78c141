/*
 * Parses a text fixture into flat per-vertex and per-corner arrays and lends them out as a mesh
 * view. Every corner owns its UV and normal, so one running index 0, 1, 2, ... addresses both
 * tables.
 */
#include "mesh/tangent_fixture.hpp"

#include <fstream>
#include <numeric>
#include <sstream>

#include <gtest/gtest.h>

namespace texshift::test {

// The view holds bare pointers into this fixture's vectors, so the fixture must outlive it and its
// vectors must not grow meanwhile.
FrameMeshView TangentFixture::View() const {
  FrameMeshView view;
  view.mesh.nV = nV();
  view.mesh.nF = nF();
  view.mesh.nTC = 3 * nF();
  view.mesh.flatV = flatV.data();
  view.mesh.flatF = flatF.data();
  view.mesh.flatTC = cornerUV.data();
  view.mesh.flatFTC = cornerIndex.data();
  view.nN = 3 * nF();
  view.flatN = cornerNormal.data();
  view.flatFN = cornerIndex.data();
  return view;
}

TangentFixture LoadTangentFixture(const std::string& name) {
  TangentFixture fx;
  std::ifstream in(std::string(TEXSHIFT_TEST_DATA) + "/tangents/" + name);
  if (!in) {
    ADD_FAILURE() << "cannot open fixture " << name;
    return fx;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "v" || tag == "n") {
      double x = 0, y = 0, z = 0;
      s >> x >> y >> z;
      auto& to = tag == "v" ? fx.flatV : fx.vertexNormals;
      to.insert(to.end(), {x, y, z});
    } else if (tag == "c") {
      std::int32_t v = 0;
      double u = 0, w = 0, n[3] = {}, t[4] = {};
      s >> v >> u >> w >> n[0] >> n[1] >> n[2] >> t[0] >> t[1] >> t[2] >> t[3];
      fx.flatF.push_back(v);
      fx.cornerUV.insert(fx.cornerUV.end(), {u, w});
      fx.cornerNormal.insert(fx.cornerNormal.end(), n, n + 3);
      fx.cornerTangent.insert(fx.cornerTangent.end(), t, t + 4);
    } else {
      // Blank lines and other tags leave here, before the stream check, which would report a blank
      // line as bad.
      continue;
    }
    // Catches missing or malformed numbers; the failure is non-fatal, so reading goes on.
    if (!s) ADD_FAILURE() << "bad fixture line: " << line;
  }
  if (fx.flatF.size() % 3 != 0 || fx.vertexNormals.size() != fx.flatV.size()) ADD_FAILURE() << "bad fixture " << name;
  fx.cornerIndex.resize(fx.flatF.size());
  std::iota(fx.cornerIndex.begin(), fx.cornerIndex.end(), 0);
  return fx;
}

}  // namespace texshift::test
