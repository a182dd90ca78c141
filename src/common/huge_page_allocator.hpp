#pragma once
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

namespace texshift {

// Allocator for the run's big arrays (sample lists, texture planes). Blocks of
// a megabyte or more come straight from the kernel, zero-filled, and are
// marked for transparent huge pages: far fewer page faults when they are first
// written and far fewer TLB misses when they are read out of order. Elements
// of trivial types are left as the kernel gave them on default construction
// (zero for fresh blocks), so sizing a list does not write it.
//
// Each big block starts at a different offset from its page boundary. The
// transfer reads and writes element i of many arrays at once (a texel of ten
// planes, entry j of 256 sample lists); were they all page-aligned, those
// elements would share one cache set and evict each other on every access.
template <typename T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kDirectBytes = std::size_t{1} << 20;
  static constexpr std::size_t kLine = 64, kPage = 4096, kColours = 64;
  static constexpr std::size_t kMaxOffset = kLine + (kColours - 1) * (kPage + kLine);
  static_assert(alignof(T) <= kLine, "offsets keep the element alignment");

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > (static_cast<std::size_t>(-1) - kMaxOffset) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kDirectBytes) return static_cast<T*>(::operator new(bytes));
    // Offsets step by one cache line past a page, and are a multiple of any
    // alignment T needs; the offset is kept just before the block.
    static std::atomic<unsigned> colours{0};
    const std::size_t offset = kLine + (colours.fetch_add(1) % kColours) * (kPage + kLine);
    void* p = ::mmap(nullptr, bytes + offset, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, bytes + offset, MADV_HUGEPAGE);
    char* block = static_cast<char*>(p) + offset;
    std::memcpy(block - sizeof offset, &offset, sizeof offset);
    return reinterpret_cast<T*>(block);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kDirectBytes) {
      ::operator delete(p);
    } else {
      char* block = reinterpret_cast<char*>(p);
      std::size_t offset = 0;
      std::memcpy(&offset, block - sizeof offset, sizeof offset);
      ::munmap(block - offset, bytes + offset);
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
