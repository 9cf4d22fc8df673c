/*
 * Raises real signals in the test process to check how they are collected, passed to a function
 * and released again, and then checks the channel that carries errors to a waiting thread. Signal
 * handlers belong to the whole process, so each test limits them to the lifetime of the object
 * that installed them. Once that object is gone, SIGUSR1 has its default action back, which would
 * end the process.
 */
#include "server/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/error_channel.h"
#include "server/signal_pipe.h"

namespace quarlo::server {
namespace {

using namespace std::chrono_literals;

TEST(SignalPipe, BurstCollapsesIntoOneArrival) {
  auto pipe = SignalPipe::Install({SIGUSR1, SIGUSR2});
  ASSERT_TRUE(pipe.has_value()) << pipe.error().message();
  for (int i = 0; i < 5; ++i) ::raise(SIGUSR1);
  ::raise(SIGUSR2);
  // All six signals were raised before this call, so it returns at once with two entries, one for
  // each signal number.
  auto arrived = (*pipe)->wait();
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[0], SIGUSR1);
  EXPECT_EQ(arrived[1], SIGUSR2);
  (*pipe)->interrupt();
  // The earlier arrivals have been consumed, so the interrupt alone wakes this call and the result
  // is empty.
  EXPECT_TRUE((*pipe)->wait().empty());
}

TEST(SignalPipe, DestructionRestoresTheDefault) {
  { auto pipe = SignalPipe::Install({SIGUSR1}); }
  struct sigaction sa {};
  // With a null new action, sigaction only reads the current one.
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

// Signals that arrive while the function runs give one more call, not one per signal.
TEST(SignalTask, QueueOfOne) {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  bool release = false;
  // The function blocks inside its first call until the test sets release. Waiting on cv gives up
  // mu, which lets the test see calls change. release stays true, so the second call returns
  // without blocking.
  auto task = SignalTask::Start({SIGUSR1}, [&](const std::vector<int>&) {
    std::unique_lock lock(mu);
    ++calls;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  ASSERT_TRUE(task.has_value());
  ::raise(SIGUSR1);
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return calls == 1; });
  }
  for (int i = 0; i < 5; ++i) ::raise(SIGUSR1);  // while the first call runs
  {
    std::unique_lock lock(mu);
    release = true;
    cv.notify_all();
    cv.wait(lock, [&] { return calls == 2; });
  }
  task->reset();  // joins: no call can still be pending
  EXPECT_EQ(calls, 2);
}

TEST(NotifyStop, FirstSignalOnlyThenAbsorbed) {
  std::atomic<int> calls{0};
  std::atomic<int> which{0};
  {
    auto task = notifyStop([&](int signo) {
      // The number is stored before the count goes up, so a reader that sees the count has the
      // number too.
      which = signo;
      ++calls;
    });
    ASSERT_TRUE(task.has_value());
    ::raise(SIGTERM);
    while (calls.load() == 0) std::this_thread::sleep_for(1ms);
    ::raise(SIGINT);  // absorbed: the process survives and nothing more is called
    ::raise(SIGTERM);
  }
  // The task is already destroyed here, so the count can no longer change.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(which.load(), SIGTERM);
}

TEST(ErrorChannel, FirstErrorOrStop) {
  ErrorChannel ch(2);
  std::stop_source stop;
  ch.post(util::Error("first"));
  ch.post(util::Error("second"));
  ch.post(util::Error("dropped"));  // beyond capacity: never blocks
  EXPECT_EQ(ch.wait(stop.get_token())->message(), "first");
  EXPECT_EQ(ch.wait(stop.get_token())->message(), "second");
  std::thread t([&] { stop.request_stop(); });
  // The channel is empty now, so only the stop can end the wait, whether it is requested before or
  // during the call.
  EXPECT_FALSE(ch.wait(stop.get_token()).has_value());
  t.join();
}

}  // namespace
}  // namespace quarlo::server
