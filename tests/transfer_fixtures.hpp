#pragma once
#include "example/example.hpp"
#include "mesh/mesh.hpp"

namespace texshift::testing {

// A Mesh filled from a generated example mesh, as LoadObj would fill it.
Mesh MeshFromExample(const example::ExampleMesh& e);

}  // namespace texshift::testing
