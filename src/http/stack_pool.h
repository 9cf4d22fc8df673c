// Internal: the stacks of the connection coroutines, kept for reuse.
//
// A kept-alive connection ends its coroutine whenever it waits for its next request
// (see connection.h), so a busy connection starts a coroutine for nearly every
// request. Mapping, guarding and unmapping a fresh stack each time would cost three
// system calls, page faults and TLB shoot-downs across the pool threads; the pool hands
// back a stack whose pages are already resident instead. It keeps at most `keep`
// unused stacks (bounding the memory idle connections leave behind) and unmaps the
// others when they are given back. Each stack has a guard page below it (PROT_NONE), so
// an overflow faults instead of overwriting the next mapping.
// Every pool thread takes and gives back a stack for nearly every request, so the free
// stacks are kept in shards, each thread going to its own first: one shared list under
// one lock had the threads queueing and waking each other on it.
// Thread-safety: StackPool is safe for concurrent use; a PooledStack is a copyable
// handle to its pool (boost::context's StackAllocator concept).
#pragma once

#include <array>
#include <atomic>
#include <boost/context/stack_context.hpp>
#include <cstddef>
#include <mutex>
#include <vector>

namespace quarlo::http::detail {

class StackPool {
 public:
  // `size` includes the guard page and is rounded up to whole pages.
  StackPool(size_t size, size_t keep);
  ~StackPool();
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;

  // A stack of the pool's size, reused when one is free; throws std::bad_alloc when
  // none can be mapped (asio::spawn reports it like any failure to start).
  boost::context::stack_context allocate();
  void deallocate(boost::context::stack_context& sc) noexcept;

  size_t freeCount() const;

 private:
  static constexpr size_t kShards = 16;
  struct alignas(64) Shard {
    std::mutex mu;
    std::vector<void*> free;  // bases of the mappings (guard page first)
  };

  void* takeFree() noexcept;

  size_t size_;
  size_t keep_;
  // Stacks in the shards, or about to be put there: never more than keep_.
  std::atomic<size_t> kept_{0};
  mutable std::array<Shard, kShards> shards_;
};

class PooledStack {
 public:
  explicit PooledStack(StackPool& pool) : pool_(&pool) {}
  boost::context::stack_context allocate() { return pool_->allocate(); }
  void deallocate(boost::context::stack_context& sc) noexcept { pool_->deallocate(sc); }

 private:
  StackPool* pool_;
};

}  // namespace quarlo::http::detail
