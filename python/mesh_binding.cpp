// texshift.Mesh: a mesh loaded from a file as the tool loads it (every
// object), or made from numpy arrays and validated as a file's would be.
//
// Arrays come as numpy and the mesh libraries make them: indices of any
// integer type, coordinates in single or double precision, any strides
// (Fortran order, slices, broadcast views) and either byte order. They are
// read where they lie, element by element, into the mesh's own arrays, so
// the only memory taken is the mesh itself, counted against the run's
// admission before any of it is allocated.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <pybind11/numpy.h>

#include "binding.hpp"
#include "common/quoted.hpp"
#include "mesh/mesh_file.hpp"
#include "sample_arrays.hpp"

namespace texshift::python {
namespace {

// One array argument checked: the array as given (nothing copied), its rows
// and columns, and its element type as numpy's kind ('i', 'u' or 'f') and
// size in bytes.
struct ArgArray {
  py::array array;
  const char* name = "";
  py::ssize_t rows = 0, columns = 0;
  char kind = 'f';
  py::ssize_t itemSize = 8;
  bool swapped = false;                // stored in the other byte order
  py::ssize_t strides[2] = {0, 0};     // bytes between rows, between columns
};

// Whether numpy's `kind` and `size` name a type the argument takes: any
// integer type for indices, float32 or float64 for coordinates.
bool Takes(bool indices, char kind, py::ssize_t size) {
  const bool whole = (kind == 'i' || kind == 'u') && (size == 1 || size == 2 || size == 4 || size == 8);
  const bool real = kind == 'f' && (size == 4 || size == 8);
  return indices ? whole : real;
}

// `value` as an array of N × `columns` (numpy.asarray: an array is taken as
// it is, a list made into one) of a type `indices` says the argument takes.
// Raises texshift.Error about argument `name` of Mesh otherwise.
ArgArray CheckArray(const py::object& value, const char* name, int columns, bool indices) {
  const std::string shapeRule = std::string(name) + " must be N × " + std::to_string(columns);
  ArgArray t;
  t.name = name;
  try {
    t.array = py::module_::import("numpy").attr("asarray")(value);
  } catch (const py::error_already_set& e) {
    // A ragged list, say: numpy's own message runs over lines.
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    RaiseAbout("Mesh", shapeRule + ", got a " + Quoted(std::string(py::str(value.get_type().attr("__name__")))) +
                           " numpy makes no array of");
  }
  const py::dtype dtype = t.array.dtype();
  t.kind = py::str(dtype.attr("kind")).cast<std::string>()[0];
  t.itemSize = dtype.itemsize();
  if (!Takes(indices, t.kind, t.itemSize)) {
    RaiseAbout("Mesh", std::string(name) +
                           (indices ? " must hold integer indices (int8 to int64 or uint8 to uint64)"
                                    : " must hold float32 or float64 values") +
                           ", got " + Quoted(std::string(py::str(static_cast<py::handle>(dtype)))));
  }
  if (t.array.ndim() != 2 || t.array.shape(1) != columns) {
    RaiseAbout("Mesh", shapeRule + ", got " + Quoted(std::string(py::str(t.array.attr("shape")))));
  }
  t.rows = t.array.shape(0);
  t.columns = columns;
  if (t.rows > 2147483647) {
    RaiseAbout("Mesh", shapeRule + " with N at most 2147483647, got " + std::to_string(t.rows) + " rows");
  }
  t.swapped = !dtype.attr("isnative").cast<bool>();
  t.strides[0] = t.array.strides(0);
  t.strides[1] = t.array.strides(1);
  return t;
}

// Raises unless `t` (checked) has `rows` rows, one per `what`.
void CheckRows(const ArgArray& t, py::ssize_t rows, const char* what) {
  if (t.rows == rows) return;
  RaiseAbout("Mesh", std::string(t.name) + " must be N × " + std::to_string(t.columns) + " with one row per " +
                         what + " (" + std::to_string(rows) + "), got " +
                         Quoted(std::string(py::str(t.array.attr("shape")))));
}

// The T at `at` (any alignment), its bytes reversed when `swapped`.
template <typename T>
T ValueAt(const char* at, bool swapped) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, at, sizeof(T));
  if (swapped) std::reverse(bytes, bytes + sizeof(T));
  T v;
  std::memcpy(&v, bytes, sizeof(T));
  return v;
}

// Calls read(Element{}) with the C++ type of `t`'s elements: one of the
// integer types or float and double (Takes has admitted no other).
template <typename Read>
void WithElement(const ArgArray& t, Read&& read) {
  const py::ssize_t size = t.itemSize;
  if (t.kind == 'f') return size == 4 ? read(float{}) : read(double{});
  if (t.kind == 'u') {
    if (size == 1) return read(std::uint8_t{});
    if (size == 2) return read(std::uint16_t{});
    return size == 4 ? read(std::uint32_t{}) : read(std::uint64_t{});
  }
  if (size == 1) return read(std::int8_t{});
  if (size == 2) return read(std::int16_t{});
  return size == 4 ? read(std::int32_t{}) : read(std::int64_t{});
}

// Calls put(k, value) for each element of `t` in row-major order (k counts
// them), each read through the strides as a T. Offsets, not pointers, step
// through the array: a stride may be negative or 0.
template <typename T, typename Put>
void EachValue(const ArgArray& t, Put&& put) {
  const char* const data = static_cast<const char*>(t.array.data());
  std::size_t k = 0;
  for (py::ssize_t r = 0; r < t.rows; ++r) {
    for (py::ssize_t c = 0; c < t.columns; ++c, ++k) {
      put(k, ValueAt<T>(data + r * t.strides[0] + c * t.strides[1], t.swapped));
    }
  }
}

// `t`'s coordinates widened to double, row-major, into `out`. Values are
// kept as they are, NaN and infinities included, as the file readers keep
// what they read (an OBJ number beyond range is read as infinite); the
// search and the bounding box pass over faces on such positions.
void ReadCoordinates(const ArgArray& t, std::vector<double>& out) {
  out.resize(static_cast<std::size_t>(t.rows) * static_cast<std::size_t>(t.columns));
  WithElement(t, [&](auto element) {
    using T = decltype(element);
    EachValue<T>(t, [&](std::size_t k, T v) { out[k] = static_cast<double>(v); });
  });
}

// `t`'s indices into `out`, row-major, each checked to lie in [0, count):
// throws, naming the first one outside (its row, column and value) and
// `what` it indexes (the argument with `count` rows). No index held by a 32-bit mesh lies beyond
// 2^31 - 1, as count never does.
void ReadIndices(const ArgArray& t, std::int64_t count, const char* what, std::vector<std::int32_t>& out) {
  out.resize(static_cast<std::size_t>(t.rows) * static_cast<std::size_t>(t.columns));
  WithElement(t, [&](auto element) {
    using T = decltype(element);
    if constexpr (std::is_integral_v<T>) {
      std::size_t bad = out.size();
      T badValue = 0;
      EachValue<T>(t, [&](std::size_t k, T v) {
        bool outside;
        if constexpr (std::is_signed_v<T>) {
          outside = v < 0 || static_cast<std::int64_t>(v) >= count;
        } else {
          outside = static_cast<std::uint64_t>(v) >= static_cast<std::uint64_t>(count);
        }
        if (outside && bad == out.size()) {
          bad = k;
          badValue = v;
        }
        out[k] = outside ? -1 : static_cast<std::int32_t>(v);
      });
      if (bad == out.size()) return;
      const std::size_t columns = static_cast<std::size_t>(t.columns);
      throw std::runtime_error(std::string(t.name) + "[" + std::to_string(bad / columns) + ", " +
                               std::to_string(bad % columns) + "] is " + std::to_string(badValue) +
                               ", outside [0, " + std::to_string(count) + ") (the rows of " + what + ")");
    }
  });
}

// The reverse of Flat: 12 values with 3 columns become a 4 x 3 array. It is a copy, so writing to
// it in Python leaves the mesh as it was.
template <typename T>
py::array_t<T> Table(const std::vector<T>& flat, int columns) {
  py::array_t<T> a({static_cast<py::ssize_t>(flat.size() / columns), static_cast<py::ssize_t>(columns)});
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes; the result is then a (0, columns) array.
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

// Bytes of the mesh made from arrays of these rows: its positions, uvs, both
// corner index arrays and, with normals, theirs and their corner indices.
std::uint64_t ArraysBytes(std::uint64_t positions, std::uint64_t uvs, std::uint64_t faces, bool normals) {
  const std::uint64_t corners = 3 * faces * sizeof(std::int32_t);
  std::uint64_t bytes = 3 * positions * sizeof(double) + 2 * uvs * sizeof(double) + 2 * corners;
  if (normals) bytes += 3 * positions * sizeof(double) + corners;
  return bytes;
}

std::shared_ptr<HeldMesh> FromArrays(const py::object& positions, const py::object& uvs, const py::object& faces,
                                     const py::object& faceUvs, const py::object& normals) {
  const ArgArray p = CheckArray(positions, "positions", 3, false);
  const ArgArray t = CheckArray(uvs, "uvs", 2, false);
  const ArgArray f = CheckArray(faces, "faces", 3, true);
  const ArgArray ft = CheckArray(faceUvs, "face_uvs", 3, true);
  CheckRows(ft, f.rows, "face");
  const bool withNormals = !normals.is_none();
  ArgArray n;
  if (withNormals) {
    n = CheckArray(normals, "normals", 3, false);
    CheckRows(n, p.rows, "position");
  }
  Admit("Mesh",
        "a mesh of " + std::to_string(p.rows) + " positions, " + std::to_string(t.rows) + " uvs and " +
            std::to_string(f.rows) + " faces" + (withNormals ? " with normals" : ""),
        ArraysBytes(static_cast<std::uint64_t>(p.rows), static_cast<std::uint64_t>(t.rows),
                    static_cast<std::uint64_t>(f.rows), withNormals));
  auto held = std::make_shared<HeldMesh>();
  held->name = "mesh arrays";
  Mesh& m = held->mesh;
  m.everyObject = true;
  m.nV = static_cast<std::int32_t>(p.rows);
  m.nTC = static_cast<std::int32_t>(t.rows);
  m.nF = static_cast<std::int32_t>(f.rows);
  // The arrays stay held by p, t, f, ft and n while the GIL is released.
  RunReleased("Mesh", [&] {
    ReadCoordinates(p, m.flatV);
    ReadCoordinates(t, m.flatTC);
    ReadIndices(f, m.nV, "positions", m.flatF);
    ReadIndices(ft, m.nTC, "uvs", m.flatFTC);
    if (withNormals) {
      ReadCoordinates(n, m.flatN);
      // One normal per vertex: each corner's normal is its vertex's.
      m.nN = m.nV;
      m.flatFN = m.flatF;
    }
  });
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
