// Storage for the pipeline's large arrays (projection stacks, k-lists,
// codebooks): on 2 MiB boundaries and, where the system allows, backed by
// transparent huge pages. The search reads these arrays at scattered places;
// with 4 KiB pages most of those reads would also miss the TLB. The price is
// the first touch: one thread faults in a whole 2 MiB page while the others
// touching it wait, so an array of a few huge pages is faulted in by a few
// threads of the team (PageSize::small where that matters more).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace patchfield {

enum class PageSize { huge, small };

// Huge pages for an array of at least one huge page per thread of the team
// that first touches it; a smaller one on small pages, which every thread
// faults in for its own part (on castel 0 -> 5, the lists' 9.6 MB took 2.7 ms
// on huge pages, 1.0 on small ones; the search was no slower).
inline PageSize pages_for(std::size_t bytes, int threads) {
  return bytes >= std::size_t(std::max(threads, 1)) * (std::size_t(2) << 20) ? PageSize::huge
                                                                              : PageSize::small;
}

// Blocks of the large arrays, kept for the next matching run of a batch
// (MatchWorkspace): while a pool is in use on a thread (BufferPool::Use),
// every large array allocated on that thread takes a free block of the pool
// that fits it (of the same pages, at least its size and at most twice it),
// and every array allocated so goes back to the pool when it is freed, on
// whatever thread; so the pairs of a batch fault their pages in once, and
// keep their huge pages. Allocating a new block first frees the blocks left
// free, so the pool holds at most about what the largest run held. A block
// still in use when its pool goes away is freed as any other array.
class BufferPool {
 public:
  BufferPool() = default;
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  ~BufferPool();

  class Use {
   public:
    explicit Use(BufferPool& pool);
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use();

   private:
    BufferPool* previous_;
  };

  // Bytes of the blocks held, in use or free.
  std::size_t held_bytes() const;
  // Frees the blocks not in use.
  void release();

 private:
  friend void* large_allocate(std::size_t, PageSize);
  friend void large_free(void*);
  struct Block {
    void* address;
    std::size_t bytes;
    PageSize pages;
    bool in_use;
  };
  void* take(std::size_t bytes, PageSize pages);
  void drop_free_blocks();
  std::vector<Block> blocks_;  // guarded by the pools' common mutex
};

// Storage of at least `bytes` for a large array: on a cache line, or on
// 2 MiB boundaries and advised to huge pages for PageSize::huge from 2 MiB
// on; from the calling thread's pool while one is in use. Throws
// std::bad_alloc. Unwritten.
void* large_allocate(std::size_t bytes, PageSize pages);
// Frees what large_allocate gave, back into its pool if it came from one.
void large_free(void* p);

template <class T> struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U> LargeAllocator(const LargeAllocator<U>&) {}

  T* allocate(std::size_t n) { return allocate(n, PageSize::huge); }
  static T* allocate(std::size_t n, PageSize pages) {
    return static_cast<T*>(large_allocate(n * sizeof(T), pages));
  }
  void deallocate(T* p, std::size_t) { large_free(p); }

  template <class U> bool operator==(const LargeAllocator<U>&) const { return true; }
  template <class U> bool operator!=(const LargeAllocator<U>&) const { return false; }
};

template <class T> using LargeVector = std::vector<T, LargeAllocator<T>>;

// n values on LargeAllocator's storage that allocation leaves unwritten. A
// fresh page costs most where it is first touched, and a zeroing allocation
// would touch them all on one thread; the stage that fills the array writes
// every value instead, each page first touched by the thread that writes it.
template <class T> class LargeArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  LargeArray() = default;
  explicit LargeArray(std::size_t n, PageSize pages = PageSize::huge)
      : values_(LargeAllocator<T>::allocate(std::max<std::size_t>(n, 1), pages)), size_(n) {}
  LargeArray(LargeArray&&) = default;
  LargeArray& operator=(LargeArray&&) = default;
  LargeArray(const LargeArray& other) : LargeArray(other.size_) {
    std::copy_n(other.data(), size_, data());
  }
  LargeArray& operator=(const LargeArray& other) {
    if (this != &other) *this = LargeArray(other);
    return *this;
  }
  T* data() { return values_.get(); }
  const T* data() const { return values_.get(); }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return values_[i]; }
  const T& operator[](std::size_t i) const { return values_[i]; }
  // n values, unwritten unless the size stays the same (the old values are
  // dropped when it changes).
  void resize_unwritten(std::size_t n, PageSize pages = PageSize::huge) {
    if (n != size_) *this = LargeArray(n, pages);
  }
  void release() { *this = LargeArray(); }

 private:
  struct Free {
    void operator()(T* p) const { large_free(p); }
  };
  std::unique_ptr<T[], Free> values_;
  std::size_t size_ = 0;
};

}  // namespace patchfield
