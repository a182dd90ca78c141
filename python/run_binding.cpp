// texshift._run: one run of the tool from its command-line words, as the
// command line makes it (the same parser, plan and executor), with the log,
// error line and progress handed to Python instead of the terminal.
#include <chrono>
#include <string>
#include <vector>

#include <pybind11/stl.h>
#include <sys/resource.h>

#include "app/options.hpp"
#include "app/plan.hpp"
#include "app/run.hpp"
#include "binding.hpp"

namespace texshift::python {
namespace {

// A Python callable called from the run's thread with the GIL taken; the
// first exception it raises is kept (and the callable no longer called) to
// be raised once the run is over, as the run itself cannot carry it.
struct Callback {
  explicit Callback(py::object callable) : call(std::move(callable)) {}
  py::object call;
  bool failed = false;
  py::object type, value, trace;  // what it raised

  template <typename Value>
  void operator()(const Value& argument) {
    if (failed || call.is_none()) return;
    py::gil_scoped_acquire hold;
    try {
      call(argument);
    } catch (py::error_already_set& e) {
      failed = true;
      type = e.type();
      value = e.value();
      trace = e.trace();
    }
  }

  // Raises what the callable raised, if it did. With the GIL.
  void RaiseKept() {
    if (!failed) return;
    PyErr_Restore(type.release().ptr(), value.release().ptr(), trace.release().ptr());
    throw py::error_already_set();
  }
};

// The process's peak resident memory so far, in bytes.
long long PeakMemory() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// Which form `words` (after the program name) take and their options, as
// main decides: without an option, eight operands are the eight-argument
// form. Returns -1 to run, else the status of a refusal (its line stored).
int Decide(std::vector<std::string>& words, Options& o, bool& eightArguments) {
  std::vector<char*> argv;
  static char program[] = "texshift";
  argv.push_back(program);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  eightArguments = !HasOptions(argc, argv.data()) && argc == 9 && !HasEmptyArgument(argc, argv.data());
  if (eightArguments) {
    o = ClassicOptions(argv.data());
    return -1;
  }
  if (!HasOptions(argc, argv.data()) && argc != 9) {
    ErrorLine("texshift: error: expected texshift in.obj tar.obj D.exr S.exr R.exr Do.exr So.exr Ro.exr");
    return 2;
  }
  const int status = ParseOptions(argc, argv.data(), o);
  o.progress = false;  // the bar belongs to a terminal; Python gets the share
  return status;
}

py::dict Run(std::vector<std::string> words, py::object log, bool verbose, py::object progress) {
  Callback logTo(log.is_none() && verbose ? py::object(py::module_::import("builtins").attr("print")) : log);
  Callback share(progress);
  std::vector<OutputReport> outputs;
  std::string error;
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    py::gil_scoped_release release;
    LogSink sink;
    sink.error = &error;
    if (!logTo.call.is_none()) sink.line = [&](std::string_view line) { logTo(std::string(line)); };
    LogSink* const before = RedirectLog(&sink);
    Options o;
    bool eightArguments = false;
    status = Decide(words, o, eightArguments);
    if (status < 0) {
      RunHooks hooks;
      hooks.outputs = &outputs;
      double told = -1.0;
      if (!progress.is_none()) {
        // Every thousandth at most: each call takes the GIL.
        hooks.progress = [&](double done) {
          if (done < told + 0.001 && done < 1.0) return;
          told = done;
          share(done);
        };
      }
      status = RunWithHooks(o, eightArguments, hooks);
    }
    RedirectLog(before);
  }
  logTo.RaiseKept();
  share.RaiseKept();
  if (status != 0) Raise(error.empty() ? "texshift: error: the run failed" : error);
  py::list files;
  for (const OutputReport& r : outputs) {
    py::dict d;
    d["file"] = r.file;
    d["size"] = py::make_tuple(r.width, r.height);
    d["covered"] = r.covered;
    d["seconds"] = r.seconds;
    files.append(d);
  }
  py::dict report;
  report["outputs"] = files;
  report["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report["peak_memory"] = PeakMemory();
  return report;
}

}  // namespace

void AddRun(py::module_& m) {
  m.def("_run", &Run, py::arg("words"), py::arg("log") = py::none(), py::arg("verbose") = false,
        py::arg("progress") = py::none(),
        "Runs the tool on its command-line words (without the program name); returns the report. "
        "Use texshift.run or texshift.run_classic instead.");
}

}  // namespace texshift::python
