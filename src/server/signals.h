// The signal tasks: threads that wait for signals on a SignalPipe and act on them
// outside the signal handler. SignalTask is the mechanism; handleSighup (reload) and
// notifyStop (SIGINT, SIGTERM) are the two tasks the command line starts.
//
// Signals that arrive while a task's function runs are collapsed into one further
// arrival (see SignalPipe): with SIGHUP and a reload function this is the reload queue
// of one. Destroying a task stops its thread (after the function call in progress, if
// any, has returned) and restores the default dispositions of its signals.
// Thread-safety: each task's function runs on the task's own thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "server/signal_pipe.h"
#include "util/error.h"

namespace quarlo::server {

class Server;

// A thread that runs a function for each arrival of its signals, one arrival after the
// other.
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

// The reload task. Every SIGHUP runs Server::Reload on the task's thread, one reload
// after the other; SIGHUPs that arrive during a reload yield at most one further reload
// (a queue of one). The task lives until the returned object is destroyed, which waits
// for a reload in progress and releases SIGHUP.
// REQUIRES: `server` outlives the returned task.
[[nodiscard]] util::Result<std::unique_ptr<SignalTask>> handleSighup(Server& server);

// How SIGINT and SIGTERM end the server. The first SIGINT or SIGTERM calls `onFirst`
// with its number (start-up passes a function that requests the stop of the serving
// context); every later one is absorbed, so a second signal cannot cut the graceful
// shutdown short. Destroying the returned task releases the signals (default
// dispositions again). `onFirst` runs once, on the task's own thread.
[[nodiscard]] util::Result<std::unique_ptr<SignalTask>> notifyStop(
    std::function<void(int)> onFirst);

}  // namespace quarlo::server
