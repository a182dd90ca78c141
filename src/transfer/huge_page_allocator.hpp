#pragma once
#include <cstddef>
#include <new>
#include <type_traits>

#include <sys/mman.h>

namespace texshift {

// Allocator for the run's big arrays (sample lists, texture planes). Blocks of
// a megabyte or more come straight from the kernel, zero-filled, and are
// marked for transparent huge pages: far fewer page faults when they are first
// written and far fewer TLB misses when they are read out of order. Elements
// of trivial types are left as the kernel gave them on default construction
// (zero for fresh blocks), so sizing a list does not write it.
template <typename T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kDirectBytes = std::size_t{1} << 20;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kDirectBytes) return static_cast<T*>(::operator new(bytes));
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kDirectBytes) {
      ::operator delete(p);
    } else {
      ::munmap(p, bytes);
    }
  }

  // Default construction of trivial elements writes nothing; everything else
  // is constructed as usual.
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const noexcept { return true; }
  template <typename U>
  bool operator!=(const HugePageAllocator<U>&) const noexcept { return false; }
};

}  // namespace texshift
