// The texshift Python module (texshift._texshift): the tool's runs, meshes,
// correspondences and image files for Python callers, through the same
// library the command line uses. The pure-Python package around it
// (python/texshift) gives the friendly signatures.
#include "binding.hpp"

namespace texshift::python {

py::object& ErrorType() {
  static py::object* type = nullptr;
  if (type == nullptr) type = new py::object();  // lives as long as the process
  return *type;
}

void Raise(const std::string& line) {
  PyErr_SetString(ErrorType().ptr(), line.c_str());
  throw py::error_already_set();
}

void RaiseAbout(const std::string& subject, const std::string& reason) {
  Raise("texshift: error: " + OneLine(subject) + ": " + reason);
}

}  // namespace texshift::python

PYBIND11_MODULE(_texshift, m) {
  namespace tp = texshift::python;
  namespace py = pybind11;
  m.doc() = "texshift: carries textures from one UV layout of a surface to another";
  tp::ErrorType() = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc("texshift.Error",
                                "A failed step: the message is the tool's one error line, "
                                "'texshift: error: <file>: <reason>'.",
                                PyExc_RuntimeError, nullptr));
  m.attr("Error") = tp::ErrorType();
  tp::AddRun(m);
  tp::AddImages(m);
  tp::AddMesh(m);
  tp::AddCorrespondence(m);
}
