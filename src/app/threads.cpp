#include "app/threads.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ImfThreading.h>
#include <malloc.h>
#include <omp.h>
#include <pthread.h>

#include "common/available_memory.hpp"

namespace texshift {
namespace {

constexpr int kThreadsPerCpu = 4;
constexpr int kMostThreads = 4096;

// The tree library's (TBB's) worker stack on 64-bit machines, and the
// address space the C library's allocator reserves for each arena beyond the
// main one (twice its largest mmap threshold, 32 MiB).
constexpr std::uint64_t kTreeWorkerStack = std::uint64_t{4} << 20;
constexpr std::uint64_t kArenaBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kDefaultStack = std::uint64_t{8} << 20;

// What the threads started after the team reserve (LaterThreadBytes), the
// arenas beyond the main one counted in it, and the read-ahead threads
// (AheadThreads), as the last fit planned them.
std::atomic<std::uint64_t> laterBytes{0};
std::atomic<std::uint64_t> laterArenas{0};
std::atomic<int> aheadThreads{RunShape{}.ahead};

// The allocator's arenas made so far, the main one included, as its own
// report (malloc_info) lists them; 1 when it cannot tell.
std::uint64_t ArenasMade() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* report = open_memstream(&text, &size);
  if (report == nullptr) return 1;
  const bool written = malloc_info(0, report) == 0;
  std::fclose(report);
  std::uint64_t heaps = 0;
  if (written && text != nullptr) {
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++heaps;
  }
  std::free(text);
  return std::max<std::uint64_t>(heaps, 1);
}

constexpr const char* kOpenMpDefault = "the OpenMP default, OMP_NUM_THREADS";

void Warn(int asked, const char* source, int used, const char* why) {
  std::fflush(stdout);
  std::fprintf(stderr, "texshift: warning: %d threads asked for (%s); using %d, %s\n", asked, source,
               used, why);
  std::fflush(stderr);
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

// `asked` threads (from `source`) cut to ThreadCap() and to what an
// address-space limit leaves room for, with one warning line when cut. Under
// such a limit the allocator's arenas are bounded too, before the threads
// that would make them start: each reserves 64 MiB of the address space the
// data needs, and the allocator would otherwise make one per thread, up to
// eight per core, until the limit is reached.
ThreadPlan FitThreads(int asked, const char* source) {
  const int capped = std::min(std::max(asked, 1), ThreadCap());
  ThreadPlan plan;
  plan.threads = plan.codecThreads = capped;
  plan.ahead = RunShape{}.ahead;
  try {
    const std::uint64_t room = AddressRoom(ReadMemoryLimits());
    const ThreadCosts costs = ReadThreadCosts();
    plan = PlanThreads(capped, room, costs, RunShape{}.ahead);
    if (plan.threads < capped) {
      const std::uint64_t each = costs.teamStack + costs.treeStack + costs.threadStack;
      const std::string why = "as many as the address-space limit leaves room for: " + FormatBytes(each) +
                              " of stacks a thread, within a quarter of the " + FormatBytes(room) + " left";
      Warn(asked, source, plan.threads, why.c_str());
    }
  } catch (...) {
    // Out of memory already (std::bad_alloc): the run's first step reports it.
  }
  if (plan.arenas > 0) mallopt(M_ARENA_MAX, plan.arenas);
  laterBytes = plan.later;
  laterArenas = plan.arenas > 0 ? static_cast<std::uint64_t>(plan.arenas - 1) : 0;
  aheadThreads = plan.ahead;
  if (plan.threads == capped && capped < asked) {
    Warn(asked, source, capped, "the most for this machine (4 per hardware thread)");
  }
  return plan;
}

// The default stack of a new thread, its guard page included.
std::uint64_t DefaultStack(std::uint64_t& guard) {
  std::size_t size = 0, guardSize = 0;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_getguardsize(&attr, &guardSize);
    pthread_attr_destroy(&attr);
  }
  guard = guardSize;
  return (size > 0 ? size : kDefaultStack) + guardSize;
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

std::optional<std::uint64_t> ParseStackSize(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string s(text);
  std::size_t i = s.find_first_not_of(" \t\n");
  if (i == std::string::npos || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    const auto digit = static_cast<std::uint64_t>(s[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  i = std::min(s.find_first_not_of(" \t\n", i), s.size());
  int shift = 10;  // K when no unit is given
  if (i < s.size()) {
    switch (std::toupper(static_cast<unsigned char>(s[i]))) {
      case 'B': shift = 0; break;
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      default: return std::nullopt;
    }
    if (s.find_first_not_of(" \t\n", i + 1) != std::string::npos) return std::nullopt;
  }
  if (value == 0 || value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

ThreadCosts ReadThreadCosts() {
  ThreadCosts costs;
  std::uint64_t guard = 0;
  costs.threadStack = DefaultStack(guard);
  std::optional<std::uint64_t> team = ParseStackSize(std::getenv("OMP_STACKSIZE"));
  if (!team) team = ParseStackSize(std::getenv("GOMP_STACKSIZE"));
  costs.teamStack = team ? *team + guard : costs.threadStack;
  costs.treeStack = kTreeWorkerStack + guard;
  costs.arena = kArenaBytes;
  return costs;
}

int ApplyThreadCount(int requested) {
  const ThreadPlan plan = requested > 0 ? FitThreads(requested, "--threads") : FitThreads(omp_get_max_threads(), kOpenMpDefault);
  omp_set_num_threads(plan.threads);  // the loops and the tree build
  try {
    Imf::setGlobalThreadCount(plan.codecThreads);
    // The pool is started: its stacks are mapped by now.
    const std::uint64_t pool = static_cast<std::uint64_t>(plan.codecThreads) * ReadThreadCosts().threadStack;
    laterBytes = laterBytes > pool ? laterBytes - pool : 0;
  } catch (...) {
    // The pool could not start its threads (std::system_error): coding on
    // the caller's thread works without them.
    try {
      Imf::setGlobalThreadCount(0);
    } catch (...) {
    }
  }
  return plan.threads;
}

int StartThreadTeam(bool fitted) {
  int count = fitted ? std::max(1, omp_get_max_threads()) : FitThreads(omp_get_max_threads(), kOpenMpDefault).threads;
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

int AheadThreads() { return aheadThreads; }

std::uint64_t LaterThreadBytes() {
  // Arenas made already are mapped, and so counted in what the process uses.
  const std::uint64_t made = std::min<std::uint64_t>(ArenasMade() - 1, laterArenas);
  const std::uint64_t mapped = made * kArenaBytes;
  return laterBytes > mapped ? laterBytes - mapped : 0;
}

}  // namespace texshift
