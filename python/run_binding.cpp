// texshift._run: one run of the tool from its command-line words, as the
// command line makes it (the same parser, plan and executor), with the log,
// error line and progress handed to Python instead of the terminal, and the
// run stopped, as a signal stops the command line, by a callback that raises
// or returns False and by the ending signals.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <pybind11/stl.h>
#include <sys/resource.h>

#include "app/interrupt.hpp"
#include "app/options.hpp"
#include "app/plan.hpp"
#include "app/run.hpp"
#include "app/signal_hold.hpp"
#include "app/step.hpp"
#include "binding.hpp"
#include "common/temporary_files.hpp"

namespace texshift::python {
namespace {

// What a Python call raised, kept to be raised again once the run is over.
struct Raised {
  py::object type, value, trace;

  bool Any() const { return static_cast<bool>(type); }

  // Takes the error set on this thread. With the GIL.
  void TakeCurrent() {
    PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
    PyErr_Fetch(&t, &v, &tb);
    type = py::reinterpret_steal<py::object>(t);
    value = py::reinterpret_steal<py::object>(v);
    trace = py::reinterpret_steal<py::object>(tb);
  }

  // Raises it. With the GIL.
  [[noreturn]] void Raise() {
    PyErr_Restore(type.release().ptr(), value.release().ptr(), trace.release().ptr());
    throw py::error_already_set();
  }
};

// Signals delivered to a handler set before the run (a Python handler, say)
// while runs were under way, counted so that a run takes the GIL to let
// Python's handlers run only when one came.
std::atomic<unsigned> signalsCaught{0};

// One run's reasons to stop, kept on the thread that runs it: a callback
// that raised or returned False, or a signal whose Python handler raised.
struct Control {
  py::object log, progress;  // None: not called
  bool mainThread = false;   // Python runs its signal handlers there only
  unsigned signalsSeen = 0;
  bool stopped = false;
  Raised raised;     // what stopped it, if something raised
  std::string line;  // else the error line it stopped with

  // Calls `callable` with `argument`, taking the GIL; a raise or a False
  // returned stops the run. The callables are no longer called once it is.
  template <typename Value>
  void Call(const py::object& callable, const char* what, const Value& argument) {
    if (stopped || callable.is_none()) return;
    py::gil_scoped_acquire hold;
    try {
      const py::object answer = callable(argument);
      if (answer.ptr() == Py_False) {
        stopped = true;
        line = std::string("texshift: error: stopped: the ") + what + " callback returned False";
      }
    } catch (py::error_already_set& e) {
      e.restore();
      raised.TakeCurrent();
      stopped = true;
    }
  }

  // Lets Python run the handlers of signals that came since the last look
  // (on the main thread), then throws StepFailure when the run is to stop.
  void Check() {
    if (!stopped && mainThread && signalsCaught.load() != signalsSeen) {
      py::gil_scoped_acquire hold;
      signalsSeen = signalsCaught.load();
      if (PyErr_CheckSignals() != 0) {
        raised.TakeCurrent();
        stopped = true;
      }
    }
    if (stopped) throw StepFailure{"stopped", "the run was asked to stop"};
  }
};

// The ending signals' actions while runs are under way (the first run to
// start sets them, the last to end puts the earlier ones back), and the
// actions they replaced.
std::mutex signalTurns;
int runsUnderWay = 0;
struct sigaction replaced[NSIG];
bool taken[NSIG];

// A signal whose earlier action was the default ends the process as the
// command line's does: the temporary files removed, then the default action
// (held back while outputs are put in place, as there). Any other goes to
// the earlier handler, and the runs look at Python's handlers at their next
// step or progress.
void OnSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const struct sigaction& was = replaced[signal];
  if ((was.sa_flags & SA_SIGINFO) == 0 && was.sa_handler == SIG_DFL) {
    if (!FromAFault(signal) && NoteIfHeld(signal)) {
      errno = savedErrno;
      return;
    }
    RemoveTemporaryFiles();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // Blocked while handled: delivered, and ends the process, on return.
    ::raise(signal);
    return;
  }
  signalsCaught.fetch_add(1);
  if ((was.sa_flags & SA_SIGINFO) != 0) {
    was.sa_sigaction(signal, info, context);
  } else {
    was.sa_handler(signal);
  }
  errno = savedErrno;
}

// While one lives, the ending signals act as OnSignal says. An ignored
// signal stays ignored, and a fault keeps a handler already set (Python's
// faulthandler); an action changed during the runs is left as it is.
// Construct and destroy with the GIL (the turns are taken under it).
struct SignalScope {
  SignalScope() {
    const std::lock_guard<std::mutex> lock(signalTurns);
    if (runsUnderWay++ > 0) return;
    const std::vector<int> signals = EndingSignals();
    struct sigaction ours {};
    ours.sa_sigaction = OnSignal;
    sigemptyset(&ours.sa_mask);
    for (const int s : signals) sigaddset(&ours.sa_mask, s);
    for (const int s : signals) {
      taken[s] = false;
      struct sigaction was {};
      if (::sigaction(s, nullptr, &was) != 0) continue;
      const bool plain = (was.sa_flags & SA_SIGINFO) == 0;
      if (plain && was.sa_handler == SIG_IGN) continue;
      if (FromAFault(s) && !(plain && was.sa_handler == SIG_DFL)) continue;
      replaced[s] = was;
      ours.sa_flags = SA_SIGINFO | SA_ONSTACK | (was.sa_flags & SA_RESTART);
      taken[s] = ::sigaction(s, &ours, nullptr) == 0;
    }
  }
  ~SignalScope() {
    const std::lock_guard<std::mutex> lock(signalTurns);
    if (--runsUnderWay > 0) return;
    for (const int s : EndingSignals()) {
      if (!taken[s]) continue;
      taken[s] = false;
      struct sigaction now {};
      if (::sigaction(s, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == OnSignal) {
        ::sigaction(s, &replaced[s], nullptr);
      }
    }
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
};

// Sends the calling thread's log to a sink while it lives.
struct LogRedirect {
  explicit LogRedirect(LogSink* sink) : before(RedirectLog(sink)) {}
  ~LogRedirect() { RedirectLog(before); }
  LogSink* before;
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

bool OnMainThread() {
  const py::module_ threading = py::module_::import("threading");
  const py::object main = threading.attr("main_thread")().attr("ident");
  return main.equal(threading.attr("get_ident")());
}

py::dict Run(std::vector<std::string> words, py::object log, bool verbose, py::object progress) {
  // A signal whose handler has not run yet is handled before anything starts.
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  Control control;
  control.log = log.is_none() && verbose ? py::object(py::module_::import("builtins").attr("print")) : log;
  control.progress = progress;
  control.mainThread = OnMainThread();
  control.signalsSeen = signalsCaught.load();
  std::vector<OutputReport> outputs;
  std::string figures;  // the --report file's JSON text, when the run made one
  std::string error;
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    const SignalScope signals;
    py::gil_scoped_release release;
    LogSink sink;
    sink.error = &error;
    if (!control.log.is_none()) sink.line = [&](std::string_view line) { control.Call(control.log, "log", std::string(line)); };
    const LogRedirect redirect(&sink);
    Options o;
    bool eightArguments = false;
    status = Decide(words, o, eightArguments);
    if (status < 0) {
      RunHooks hooks;
      hooks.outputs = &outputs;
      hooks.report = &figures;
      hooks.check = [&] { control.Check(); };
      double told = -1.0;
      // Every thousandth at most: each call takes the GIL.
      hooks.progress = [&](double done) {
        if (!control.progress.is_none() && (done >= told + 0.001 || done >= 1.0)) {
          told = done;
          control.Call(control.progress, "progress", done);
        }
        control.Check();
      };
      status = RunWithHooks(o, eightArguments, hooks);
    }
  }
  // The signals' earlier actions are back; what stopped the run is raised.
  if (control.raised.Any()) control.raised.Raise();
  if (control.stopped) Raise(control.line);
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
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
  if (!figures.empty()) {
    // The figures as the --report file has them, each output's beside what
    // the run noted of it (both in writing order).
    const py::dict parsed = py::module_::import("json").attr("loads")(figures);
    const py::list measured = parsed["outputs"];
    for (std::size_t i = 0; i < measured.size() && i < files.size(); ++i) {
      py::dict entry = files[i];
      for (const auto item : py::dict(measured[i])) {
        if (!entry.contains(item.first)) entry[item.first] = item.second;
      }
    }
    report["meshes"] = parsed["meshes"];
    report["warnings"] = parsed["warnings"];
  }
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
