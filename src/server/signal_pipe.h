// SignalPipe: delivers signals to an ordinary thread through a pipe (the self-pipe
// trick), so that the work a signal asks for (stopping, reloading) runs outside the
// signal handler, whichever thread the kernel interrupted.
//
// Install replaces the dispositions of the given signals with a handler that writes
// one byte per signal into the pipe (SA_RESTART, so other threads' system calls are
// not interrupted); the destructor restores the default dispositions. Signals that
// arrive while nobody waits accumulate in the pipe, and wait() returns them all at
// once: a burst collapses into one arrival. That is what makes a queue of one.
// At most one SignalPipe may handle a given signal at a time.
//
// Thread-safety: wait() is for one thread; interrupt() may be called from any thread.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <vector>

#include "util/error.h"

namespace quarlo::server {

class SignalPipe {
 public:
  // Fails when the pipe cannot be made or a disposition cannot be set; nothing is
  // left installed then.
  [[nodiscard]] static util::Result<std::unique_ptr<SignalPipe>> Install(
      std::initializer_list<int> signals);
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Blocks until at least one of the signals arrived since the last call, then returns
  // the distinct signals that did (each once). Returns an empty list once interrupt()
  // was called.
  std::vector<int> wait();

  // Makes the current and every later wait() return an empty list.
  void interrupt();

 private:
  SignalPipe() = default;
  std::vector<int> signals_;
  int readFd_ = -1;
  int writeFd_ = -1;
  int wakeReadFd_ = -1;   // interrupt() writes to wakeWriteFd_
  int wakeWriteFd_ = -1;
  std::atomic<bool> interrupted_{false};
};

}  // namespace quarlo::server
