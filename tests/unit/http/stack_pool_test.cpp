// StackPool: stacks are reused, at most `keep` are kept, each is whole pages above a
// guard page.
#include "http/stack_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace quarlo::http::detail {
namespace {

size_t page() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

TEST(StackPool, ReusesGivenBackStacksAndKeepsAtMostItsBound) {
  StackPool pool(64 << 10, 2);
  std::vector<boost::context::stack_context> stacks;
  for (int i = 0; i < 3; ++i) stacks.push_back(pool.allocate());
  void* last = stacks.back().sp;
  for (auto& sc : stacks) pool.deallocate(sc);
  EXPECT_EQ(pool.freeCount(), 2u);  // the third was unmapped
  auto again = pool.allocate();
  EXPECT_EQ(again.sp, stacks[1].sp);  // the last kept comes back first
  EXPECT_NE(again.sp, last);
  pool.deallocate(again);
}

TEST(StackPool, StacksGivenBackOnOneThreadAreReusedOnOthersWithinTheBound) {
  StackPool pool(64 << 10, 3);
  std::vector<boost::context::stack_context> stacks;
  for (int i = 0; i < 5; ++i) stacks.push_back(pool.allocate());
  // Given back by several threads (each to its own shard): only three are kept.
  std::vector<std::thread> givers;
  for (auto& sc : stacks) givers.emplace_back([&pool, &sc] { pool.deallocate(sc); });
  for (auto& t : givers) t.join();
  EXPECT_EQ(pool.freeCount(), 3u);
  // Another thread takes all three before it maps a new one.
  std::set<void*> given;
  for (auto& sc : stacks) given.insert(sc.sp);
  std::thread([&] {
    std::vector<boost::context::stack_context> taken;
    for (int i = 0; i < 3; ++i) {
      taken.push_back(pool.allocate());
      EXPECT_TRUE(given.count(taken.back().sp)) << i;
    }
    EXPECT_EQ(pool.freeCount(), 0u);
    for (auto& sc : taken) pool.deallocate(sc);
  }).join();
  EXPECT_EQ(pool.freeCount(), 3u);
}

TEST(StackPool, StacksAreWholePagesAboveAGuardPage) {
  StackPool pool(10000, 1);  // rounded up to whole pages
  auto sc = pool.allocate();
  ASSERT_EQ(sc.size % page(), 0u);
  ASSERT_GE(sc.size, 10000u);
  char* base = static_cast<char*>(sc.sp) - sc.size;
  ASSERT_EQ(reinterpret_cast<uintptr_t>(base) % page(), 0u);
  std::memset(base + page(), 0xab, sc.size - page());  // all but the guard page is writable
  // An overflow faults on the guard page.
  volatile char* guard = base + page() - 1;
  EXPECT_DEATH(*guard = 1, "");
  pool.deallocate(sc);
}

}  // namespace
}  // namespace quarlo::http::detail
