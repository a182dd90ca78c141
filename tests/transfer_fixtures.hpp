#pragma once
#include "example/example.hpp"
#include "mesh/mesh.hpp"
#include "texture/texture.hpp"

namespace texshift::testing {

// A Mesh filled from a generated example mesh, as LoadObj would fill it.
Mesh MeshFromExample(const example::ExampleMesh& e);

// Makes `t` a W × H texture as LoadEXR leaves one, with input colour
// (i, 10·i, −i) at texel i (every texel distinct) and zero accumulators.
void FillPlanes(Texture& t, int W, int H);

}  // namespace texshift::testing
