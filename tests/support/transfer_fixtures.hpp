#pragma once
#include <string>

#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "texture/texture.hpp"

namespace texshift::testing {

// A Mesh filled from a generated example mesh, as LoadObj would fill it.
Mesh MeshFromExample(const example::ExampleMesh& e);

// Makes `t` a W × H texture as LoadEXR leaves one, with input colour
// (i, 10·i, −i) at texel i (every texel distinct) and zero accumulators.
void FillPlanes(Texture& t, int W, int H);

// A case of the example generator (example::WriteCase), loaded: both meshes
// and the three textures D, S, R.
struct LoadedCase {
  Mesh source, target;
  Texture textures[3];
};

// Loads the case written in `dir` into `c`, the loaders' step log swallowed.
void LoadCase(const std::string& dir, LoadedCase& c);

}  // namespace texshift::testing
