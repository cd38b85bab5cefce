#include "pipeline/large_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace patchfield {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

thread_local BufferPool* current_pool = nullptr;

// Which pool every pooled block belongs to; a block is freed on any thread.
std::mutex& pools_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_map<void*, BufferPool*>& pooled_blocks() {
  static std::unordered_map<void*, BufferPool*> blocks;
  return blocks;
}

// The bytes that a block for `bytes` takes.
std::size_t block_bytes(std::size_t bytes, PageSize pages) {
  if (bytes < kHugePage || pages == PageSize::small)
    return (bytes + 63) / 64 * 64 + 64;  // on a cache line, so that no row of a stack spans two
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

void* system_allocate(std::size_t bytes, PageSize pages) {
  const bool huge = bytes >= kHugePage && pages == PageSize::huge;
  void* p = std::aligned_alloc(huge ? kHugePage : 64, block_bytes(bytes, pages));
  if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (huge) madvise(p, block_bytes(bytes, pages), MADV_HUGEPAGE);  // advice only
#endif
  return p;
}

}  // namespace

void* BufferPool::take(std::size_t bytes, PageSize pages) {
  const std::size_t need = block_bytes(bytes, pages);
  if (bytes < kHugePage) pages = PageSize::small;  // as system_allocate places it
  Block* best = nullptr;
  for (Block& block : blocks_)
    if (!block.in_use && block.pages == pages && block.bytes >= need && block.bytes <= 2 * need &&
        (!best || block.bytes < best->bytes))
      best = &block;
  if (best) {
    best->in_use = true;
    return best->address;
  }
  // Nothing fits: the sizes changed, and the free blocks would only be held.
  drop_free_blocks();
  void* p = system_allocate(bytes, pages);
  blocks_.push_back(Block{p, need, pages, true});
  pooled_blocks()[p] = this;
  return p;
}

void* large_allocate(std::size_t bytes, PageSize pages) {
  BufferPool* pool = current_pool;
  if (!pool) return system_allocate(bytes, pages);
  const std::lock_guard<std::mutex> lock(pools_mutex());
  return pool->take(bytes, pages);
}

void large_free(void* p) {
  if (!p) return;
  {
    const std::lock_guard<std::mutex> lock(pools_mutex());
    const auto owner = pooled_blocks().find(p);
    if (owner != pooled_blocks().end()) {
      for (BufferPool::Block& block : owner->second->blocks_)
        if (block.address == p) block.in_use = false;
      return;
    }
  }
  std::free(p);
}

BufferPool::~BufferPool() {
  const std::lock_guard<std::mutex> lock(pools_mutex());
  for (const Block& block : blocks_) {
    pooled_blocks().erase(block.address);
    if (!block.in_use) std::free(block.address);  // one in use is freed by its array
  }
}

void BufferPool::release() {
  const std::lock_guard<std::mutex> lock(pools_mutex());
  drop_free_blocks();
}

void BufferPool::drop_free_blocks() {
  for (const Block& block : blocks_)
    if (!block.in_use) {
      pooled_blocks().erase(block.address);
      std::free(block.address);
    }
  blocks_.erase(std::remove_if(blocks_.begin(), blocks_.end(),
                               [](const Block& block) { return !block.in_use; }),
                blocks_.end());
}

std::size_t BufferPool::held_bytes() const {
  const std::lock_guard<std::mutex> lock(pools_mutex());
  std::size_t bytes = 0;
  for (const Block& block : blocks_) bytes += block.bytes;
  return bytes;
}

BufferPool::Use::Use(BufferPool& pool) : previous_(current_pool) { current_pool = &pool; }
BufferPool::Use::~Use() { current_pool = previous_; }

}  // namespace patchfield
