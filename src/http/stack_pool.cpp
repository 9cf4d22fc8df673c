#include "http/stack_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace quarlo::http::detail {

namespace {

size_t pageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// The shard this thread goes to first: threads are dealt shards in the order they
// first ask, so up to that many threads each have one of their own.
size_t homeShard(size_t shards) {
  static std::atomic<size_t> next{0};
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % shards;
}

}  // namespace

StackPool::StackPool(size_t size, size_t keep) : keep_(keep) {
  size_t page = pageSize();
  size_ = (std::max(size, 2 * page) + page - 1) / page * page;
  for (Shard& s : shards_) s.free.reserve(keep_);  // giving a stack back never allocates
}

StackPool::~StackPool() {
  for (Shard& s : shards_)
    for (void* base : s.free) ::munmap(base, size_);
}

// A free stack, from this thread's shard if it has one, else from any other.
void* StackPool::takeFree() noexcept {
  if (kept_.load(std::memory_order_relaxed) == 0) return nullptr;
  const size_t home = homeShard(kShards);
  for (size_t i = 0; i < kShards; ++i) {
    Shard& s = shards_[(home + i) % kShards];
    std::lock_guard lock(s.mu);
    if (s.free.empty()) continue;
    void* base = s.free.back();
    s.free.pop_back();
    kept_.fetch_sub(1, std::memory_order_relaxed);
    return base;
  }
  return nullptr;
}

boost::context::stack_context StackPool::allocate() {
  void* base = takeFree();
  if (!base) {
    base = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                  -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    if (::mprotect(base, pageSize(), PROT_NONE) != 0) {
      ::munmap(base, size_);
      throw std::bad_alloc();
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  // A coroutine that ran here before (or on an earlier mapping at this address) may
  // have left the red zones of its frames marked.
  ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(base) + pageSize(), size_ - pageSize());
#endif
  boost::context::stack_context sc;
  sc.size = size_;
  sc.sp = static_cast<char*>(base) + size_;  // stacks grow down, towards the guard page
  return sc;
}

void StackPool::deallocate(boost::context::stack_context& sc) noexcept {
  void* base = static_cast<char*>(sc.sp) - sc.size;
  if (kept_.fetch_add(1, std::memory_order_relaxed) < keep_) {
    Shard& s = shards_[homeShard(kShards)];
    std::lock_guard lock(s.mu);
    s.free.push_back(base);
    return;
  }
  kept_.fetch_sub(1, std::memory_order_relaxed);
  ::munmap(base, sc.size);
}

size_t StackPool::freeCount() const {
  size_t n = 0;
  for (Shard& s : shards_) {
    std::lock_guard lock(s.mu);
    n += s.free.size();
  }
  return n;
}

}  // namespace quarlo::http::detail
