// texshift.Mesh: a mesh loaded from a file as the tool loads it (every
// object), or made from numpy arrays and validated as a file's would be.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <pybind11/numpy.h>

#include "binding.hpp"
#include "mesh/mesh_file.hpp"

namespace texshift::python {
namespace {

// `value` as a C-contiguous n × `columns` array of T (numpy's `dtype`
// name); texshift.Error about `name` for another dtype or shape. A
// non-contiguous array is copied rather than refused.
template <typename T>
py::array_t<T> CheckTable(const py::object& value, const char* name, const char* dtype, int columns) {
  const py::module_ np = py::module_::import("numpy");
  py::array a = np.attr("asarray")(value);
  const std::string want = std::string("expected ") + dtype + " values of shape (n, " + std::to_string(columns) + ")";
  if (!a.dtype().is(py::dtype::of<T>())) {
    RaiseAbout(name, want + ", got " + std::string(py::str(a.dtype())));
  }
  if (a.ndim() != 2 || a.shape(1) != columns) {
    RaiseAbout(name, want + ", got shape " + std::string(py::str(a.attr("shape"))));
  }
  if (a.shape(0) > 2147483647) RaiseAbout(name, "more than 2147483647 rows");
  return py::array_t<T>(np.attr("ascontiguousarray")(a));
}

template <typename T>
std::vector<T> Flat(const py::array_t<T>& a) {
  return std::vector<T>(a.data(), a.data() + a.size());
}

template <typename T>
py::array_t<T> Table(const std::vector<T>& flat, int columns) {
  py::array_t<T> a({static_cast<py::ssize_t>(flat.size() / columns), static_cast<py::ssize_t>(columns)});
  if (!flat.empty()) std::memcpy(a.mutable_data(), flat.data(), flat.size() * sizeof(T));
  return a;
}

// A mesh file read as the extended command line reads it: the reader its
// extension names (refused, as there, for an unknown one), every object,
// texture-coordinate set `uvSet`.
std::shared_ptr<HeldMesh> Load(const py::object& file, std::int32_t uvSet) {
  const std::string path = PathOf(file);
  auto held = std::make_shared<HeldMesh>();
  held->name = path;
  held->mesh.everyObject = true;
  RunReleased(path, [&] {
    if (uvSet < 0 || uvSet >= kMaxUvSets) {
      throw std::runtime_error("uv_set " + std::to_string(uvSet) + ": expected 0 to " +
                               std::to_string(kMaxUvSets - 1));
    }
    CheckMeshFile(path, uvSet);
    if (MeshFormatOf(path) == MeshFormat::Obj) {
      held->mesh.ParseObj(path.c_str());
      held->mesh.TakeParsedObj(path.c_str());
    } else {
      ReadMeshFile(path, uvSet, held->mesh);
    }
    ValidateMesh(held->mesh, false);
  });
  return held;
}

std::shared_ptr<HeldMesh> FromArrays(const py::object& positions, const py::object& uvs, const py::object& faces,
                                     const py::object& faceUvs, const py::object& normals) {
  auto held = std::make_shared<HeldMesh>();
  held->name = "mesh arrays";
  Mesh& m = held->mesh;
  m.everyObject = true;
  m.flatV = Flat(CheckTable<double>(positions, "positions", "float64", 3));
  m.flatTC = Flat(CheckTable<double>(uvs, "uvs", "float64", 2));
  m.flatF = Flat(CheckTable<std::int32_t>(faces, "faces", "int32", 3));
  m.flatFTC = Flat(CheckTable<std::int32_t>(faceUvs, "face_uvs", "int32", 3));
  m.nV = static_cast<std::int32_t>(m.flatV.size() / 3);
  m.nTC = static_cast<std::int32_t>(m.flatTC.size() / 2);
  m.nF = static_cast<std::int32_t>(m.flatF.size() / 3);
  if (m.flatFTC.size() != m.flatF.size()) {
    RaiseAbout("face_uvs", "expected one row per face (" + std::to_string(m.nF) + "), got " +
                               std::to_string(m.flatFTC.size() / 3));
  }
  if (!normals.is_none()) {
    m.flatN = Flat(CheckTable<double>(normals, "normals", "float64", 3));
    if (m.flatN.size() != m.flatV.size()) {
      RaiseAbout("normals", "expected one row per position (" + std::to_string(m.nV) + "), got " +
                                std::to_string(m.flatN.size() / 3));
    }
    // One normal per vertex: each corner's normal is its vertex's.
    m.nN = m.nV;
    m.flatFN = m.flatF;
  }
  RunReleased(held->name, [&] { ValidateMesh(m, false); });
  return held;
}

}  // namespace

void AddMesh(py::module_& m) {
  py::class_<HeldMesh, std::shared_ptr<HeldMesh>>(m, "Mesh",
      "A triangle mesh with its UV layout, from a file (Mesh.load) or numpy arrays.")
      .def(py::init(&FromArrays), py::arg("positions"), py::arg("uvs"), py::arg("faces"), py::arg("face_uvs"),
           py::arg("normals") = py::none())
      .def_static("load", &Load, py::arg("path"), py::arg("uv_set") = 0)
      .def_property_readonly("positions", [](const HeldMesh& h) { return Table(h.mesh.flatV, 3); })
      .def_property_readonly("uvs", [](const HeldMesh& h) { return Table(h.mesh.flatTC, 2); })
      .def_property_readonly("faces", [](const HeldMesh& h) { return Table(h.mesh.flatF, 3); })
      .def_property_readonly("face_uvs", [](const HeldMesh& h) { return Table(h.mesh.flatFTC, 3); })
      .def_property_readonly("normals", [](const HeldMesh& h) -> py::object {
        if (h.mesh.nN == 0) return py::none();
        return Table(h.mesh.flatN, 3);
      })
      .def_property_readonly("name", [](const HeldMesh& h) { return h.name; })
      .def("__repr__", [](const HeldMesh& h) {
        return "<texshift.Mesh " + h.name + ": " + std::to_string(h.mesh.nV) + " positions, " +
               std::to_string(h.mesh.nTC) + " uvs, " + std::to_string(h.mesh.nF) + " faces>";
      });
}

}  // namespace texshift::python
