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

}  // namespace

StackPool::StackPool(size_t size, size_t keep) : keep_(keep) {
  size_t page = pageSize();
  size_ = (std::max(size, 2 * page) + page - 1) / page * page;
  free_.reserve(keep_);  // giving a stack back never allocates
}

StackPool::~StackPool() {
  for (void* base : free_) ::munmap(base, size_);
}

boost::context::stack_context StackPool::allocate() {
  void* base = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      base = free_.back();
      free_.pop_back();
    }
  }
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
  {
    std::lock_guard lock(mu_);
    if (free_.size() < keep_) {
      free_.push_back(base);
      return;
    }
  }
  ::munmap(base, sc.size);
}

size_t StackPool::freeCount() const {
  std::lock_guard lock(mu_);
  return free_.size();
}

}  // namespace quarlo::http::detail
