#include "app/threads.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <ImfThreading.h>
#include <omp.h>

namespace texshift {
namespace {

constexpr int kThreadsPerCpu = 4;
constexpr int kMostThreads = 4096;

void Warn(int asked, const char* source, int used, const char* why) {
  std::fflush(stdout);
  std::fprintf(stderr, "texshift: warning: %d threads asked for (%s); using %d, %s\n", asked, source,
               used, why);
}

// How many of `wanted` threads can run at once beside the calling one: as
// many threads as the team needs besides the caller are started with the
// default attributes (the stack size the OpenMP runtime gives its threads
// too), each waiting until all are started or one fails to start; then all
// are let go and joined. Returns 1 + the threads started.
int StartableThreads(int wanted) {
  std::mutex mutex;
  std::condition_variable done;
  bool release = false;
  std::vector<std::thread> threads;
  try {
    threads.reserve(static_cast<std::size_t>(wanted));
    for (int k = 1; k < wanted; ++k) {
      threads.emplace_back([&] {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return release; });
      });
    }
  } catch (...) {
    // std::system_error (no thread to be had) or std::bad_alloc: what
    // started so far is the answer.
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  done.notify_all();
  for (std::thread& t : threads) t.join();
  return 1 + static_cast<int>(threads.size());
}

}  // namespace

int ThreadCap() {
  const unsigned cpus = std::thread::hardware_concurrency();
  const long cap = static_cast<long>(std::max(1u, cpus)) * kThreadsPerCpu;
  return static_cast<int>(std::min<long>(cap, kMostThreads));
}

int CapThreads(int count, const char* source) {
  const int cap = ThreadCap();
  if (count <= cap) return std::max(1, count);
  Warn(count, source, cap, "the most for this machine (4 per hardware thread)");
  return cap;
}

int ApplyThreadCount(int requested) {
  const int count = requested > 0 ? CapThreads(requested, "--threads")
                                  : CapThreads(omp_get_max_threads(), "the OpenMP default, OMP_NUM_THREADS");
  omp_set_num_threads(count);  // the loops and the tree build
  try {
    Imf::setGlobalThreadCount(count);
  } catch (...) {
    // The pool could not start its threads (std::system_error): coding on
    // the caller's thread works without them.
    try {
      Imf::setGlobalThreadCount(0);
    } catch (...) {
    }
  }
  return count;
}

int StartThreadTeam() {
  int count = CapThreads(omp_get_max_threads(), "the OpenMP default, OMP_NUM_THREADS");
  if (count > 1) {
    const int startable = StartableThreads(count);
    if (startable < count) {
      Warn(count, "the team size", startable, "as many as this process can start");
      count = startable;
    }
  }
  omp_set_num_threads(count);
  int started = 0;
#pragma omp parallel reduction(+ : started)
  started += 1;
  return count;
}

}  // namespace texshift
