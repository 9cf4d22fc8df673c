// SignalTask: a thread that waits for signals on a SignalPipe and runs a function for
// each arrival, one arrival after the other.
//
// Signals that arrive while the function runs are collapsed into one further arrival
// (see SignalPipe): with SIGHUP and a reload function this is the reload queue of one.
// Destroying the task stops the thread (after the function call in progress, if any,
// has returned) and restores the default dispositions of the signals.
// Thread-safety: the function runs on the task's own thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "server/signal_pipe.h"
#include "util/error.h"

namespace quarlo::server {

class SignalTask {
 public:
  // Called with the distinct signals of one arrival.
  using OnArrival = std::function<void(const std::vector<int>& signals)>;

  [[nodiscard]] static util::Result<std::unique_ptr<SignalTask>> Start(
      std::initializer_list<int> signals, OnArrival onArrival);
  ~SignalTask();
  SignalTask(const SignalTask&) = delete;
  SignalTask& operator=(const SignalTask&) = delete;

 private:
  SignalTask() = default;
  std::unique_ptr<SignalPipe> pipe_;
  std::thread thread_;
};

}  // namespace quarlo::server
