#pragma once
// What the Python module's parts share: texshift.Error, running library work
// with the GIL released and the step log kept off standard output, and the
// meshes the module holds.
#include <memory>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "app/step.hpp"
#include "common/log.hpp"
#include "mesh/mesh.hpp"

namespace texshift::python {

namespace py = pybind11;

// texshift.Error, made once by the module's init.
py::object& ErrorType();

// Raises texshift.Error with `line` (the tool's one error line).
[[noreturn]] void Raise(const std::string& line);

// Raises texshift.Error "texshift: error: <subject>: <reason>".
[[noreturn]] void RaiseAbout(const std::string& subject, const std::string& reason);

// Runs `work` with the GIL released and the calling thread's step log
// dropped; whatever it throws becomes texshift.Error with the error line the
// command line would print for it about `subject`.
template <typename Work>
void RunReleased(const std::string& subject, Work&& work) {
  std::string error;
  {
    py::gil_scoped_release release;
    LogSink sink;
    sink.error = &error;
    LogSink* const before = RedirectLog(&sink);
    try {
      RunStep(subject, std::forward<Work>(work));
    } catch (const StepFailure& failure) {
      ReportFailure(failure);
    }
    RedirectLog(before);
  }
  if (!error.empty()) Raise(error);
}

// A mesh as the module holds it: the record, and what to call it in an
// error line (its file, or "mesh arrays").
struct HeldMesh {
  Mesh mesh;
  std::string name;
};

// A path given as str or os.PathLike (os.fspath).
inline std::string PathOf(const py::object& path) {
  return py::str(py::module_::import("os").attr("fspath")(path));
}

// Adds texshift.Mesh and texshift.Correspondence to `m`.
void AddMesh(py::module_& m);
void AddCorrespondence(py::module_& m);

// Adds the run entry point and the image reader and writer to `m`.
void AddRun(py::module_& m);
void AddImages(py::module_& m);

}  // namespace texshift::python
