#pragma once
#include <exception>
#include <future>
#include <new>
#include <string>
#include <utility>

namespace texshift {

// A failed step: what it was working on and why it stopped.
struct StepFailure {
  std::string subject;
  std::string reason;
};

// `text` fit for one line of the error report: control characters (a
// library's multi-line message, say) become spaces, with runs of them and
// trailing ones dropped.
std::string OneLine(const std::string& text);

// The reason a library's message gives, on one line; "unknown failure" when
// it says nothing.
std::string ReasonOf(const char* what);

// Runs one step, turning whatever it throws into a StepFailure about
// `subject`, with `context` (if any) leading the reason.
template <typename Step>
void RunStep(const std::string& subject, Step&& step, const std::string& context = {}) {
  const std::string lead = context.empty() ? "" : context + ": ";
  try {
    step();
  } catch (const StepFailure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw StepFailure{subject, lead + "out of memory"};
  } catch (const std::exception& e) {
    throw StepFailure{subject, lead + ReasonOf(e.what())};
  } catch (...) {
    throw StepFailure{subject, lead + "unknown failure"};
  }
}

// Prints `failure` as the run's one error line on standard error,
// "texshift: error: <subject>: <reason>", after flushing the step log.
void ReportFailure(const StepFailure& failure);

// Whether reading `path` ahead of its turn is harmless: a regular file. A
// FIFO, say, must not be opened before its step, or at all if an earlier step
// fails.
bool IsRegularFile(const char* path);

// Starts `job` on a thread of its own when `ahead` holds and a thread can be
// had; otherwise (or when even that bookkeeping fails) it is left to Collect,
// which runs it on the caller's thread. Jobs print nothing: the main thread
// prints the step log in order as it collects their results, so the log and
// the failure reported are those of a run made one step after another.
template <typename Job>
auto StartJob(Job job, bool ahead) -> std::future<decltype(job())> {
  if (ahead) {
    try {
      return std::async(std::launch::async, job);
    } catch (...) {
    }
  }
  return {};
}

// The result of a job started by StartJob: waits for it, or runs it now.
template <typename Job>
auto Collect(std::future<decltype(std::declval<Job>()())>& started, Job job) {
  return started.valid() ? started.get() : job();
}

}  // namespace texshift
