#pragma once
#include <omp.h>

namespace texshift::testing {

// Sets the OpenMP thread count for the scope and puts back the one before on
// every way out of it (a failed ASSERT included), so that no test leaves the
// next one a thread count it did not choose.
struct ThreadCountGuard {
  int before = omp_get_max_threads();
  ThreadCountGuard() = default;
  explicit ThreadCountGuard(int threads) { omp_set_num_threads(threads); }
  ThreadCountGuard(const ThreadCountGuard&) = delete;
  ThreadCountGuard& operator=(const ThreadCountGuard&) = delete;
  ~ThreadCountGuard() { omp_set_num_threads(before); }
};

}  // namespace texshift::testing
