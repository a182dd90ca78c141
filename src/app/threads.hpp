#pragma once
#include <cstdint>
#include <optional>

#include "app/memory_plan.hpp"

namespace texshift {

// How many threads a run may use, and the start of the OpenMP team.
//
// The rule: a run uses min(asked, cap) threads, where the cap is 4 per
// hardware thread of the machine (at least 4, at most 4096), no more than
// an address-space limit leaves room for (PlanThreads: the threads' stacks
// in a quarter of the address space left), and no more than the machine
// can actually start. Asked is --threads N, or else the OpenMP runtime's
// default (OMP_NUM_THREADS, else one per hardware thread). A count is cut
// with one warning line on standard error; more threads than cores
// only cost memory and time, and the runtimes crash or end the process
// when they cannot create a thread.

// The most threads a run uses on this machine: 4 × hardware threads, in
// [4, 4096].
int ThreadCap();

// `count` cut to ThreadCap() (and raised to 1), with one warning line on
// standard error when it is cut: "texshift: warning: <count> threads asked
// for (<source>); using <cap>, ...". Never throws.
int CapThreads(int count, const char* source);

// OMP_STACKSIZE's value as the OpenMP runtime reads it: a whole number of
// bytes with an optional unit B, K, M or G (K when none), blanks around it
// allowed. Absent for anything else, 0 or an overflow.
std::optional<std::uint64_t> ParseStackSize(const char* text);

// What each kind of thread of this process reserves, guard pages included:
// the team's stack from OMP_STACKSIZE (else GOMP_STACKSIZE, else the
// default), the C library's default thread stack (from RLIMIT_STACK), the
// tree library's worker stack and a malloc arena. Never throws.
ThreadCosts ReadThreadCosts();

// Sets the thread count of the OpenMP loops and of the EXR library's codec
// threads (Imf::setGlobalThreadCount) to `requested`, or to the OpenMP
// runtime's default when it is 0, cut to ThreadCap() and to what an
// address-space limit leaves room for (PlanThreads, which also bounds the
// allocator's arenas and may leave the codec without threads), with one warning line on standard error
// ("texshift: warning: ...") when cut. Should the EXR library fail to start
// its threads, it is left without any (files are coded on the caller's
// thread). Returns the count used, 1 or more. Never throws. Call before
// any other thread of the run starts.
int ApplyThreadCount(int requested);

// Starts the OpenMP thread team while the process is still small, with the
// runtime's current team size (omp_get_max_threads) cut to ThreadCap() and
// to what an address-space limit leaves room for (unless `fitted`: the
// count was set by ApplyThreadCount just before), then to the threads that
// can be started right now (a process short of allowed tasks may start
// fewer), each cut with one warning line on standard error; the team size
// is set to the result. The runtime ends the process with its own message
// (or crashes) when it cannot create a thread; starting only threads known
// to start avoids that, and once the team exists later parallel regions
// reuse it. Returns the team size. Never throws. Call from the main
// thread, outside any parallel region.
int StartThreadTeam(bool fitted = false);

// The address space that the threads started after the team reserve (the
// tree build's workers, the EXR pool when not started yet, the read-ahead
// threads, the arenas not made yet), as the last ApplyThreadCount or
// StartThreadTeam planned them: for RunShape::threadBytes. Never throws.
std::uint64_t LaterThreadBytes();

// How many decodes and encodes may run ahead on threads of their own, as
// the last ApplyThreadCount or StartThreadTeam planned it (2, or 0 when
// their stacks do not fit beside one thread): for RunShape::ahead.
int AheadThreads();

}  // namespace texshift
