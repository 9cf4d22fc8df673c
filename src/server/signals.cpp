/*
 * Runs signal work on ordinary threads: one task reloads the server on SIGHUP, another reports the
 * first stop request.
 */
#include "server/signals.h"

#include <signal.h>

#include "server/server.h"

namespace quarlo::server {

util::Result<std::unique_ptr<SignalTask>> SignalTask::Start(std::initializer_list<int> signals,
                                                            OnArrival onArrival) {
  auto pipe = SignalPipe::Install(signals);
  if (!pipe) return util::Fail(pipe.error());
  std::unique_ptr<SignalTask> t(new SignalTask());
  t->pipe_ = std::move(*pipe);
  t->thread_ = std::thread([p = t->pipe_.get(), fn = std::move(onArrival)] {
    for (;;) {
      auto arrived = p->wait();
      if (arrived.empty()) return;  // interrupted
      fn(arrived);
    }
  });
  return t;
}

// Must not run on the task's own thread, since that thread can't join itself.
SignalTask::~SignalTask() {
  pipe_->interrupt();
  if (thread_.joinable()) thread_.join();
}

util::Result<std::unique_ptr<SignalTask>> handleSighup(Server& server) {
  return SignalTask::Start({SIGHUP}, [&server](const std::vector<int>&) { server.Reload(); });
}

util::Result<std::unique_ptr<SignalTask>> notifyStop(std::function<void(int)> onFirst) {
  // fired lives in the closure and is touched by the task's thread alone, so it needs no lock.
  return SignalTask::Start({SIGINT, SIGTERM}, [fired = false, fn = std::move(onFirst)](
                                                  const std::vector<int>& s) mutable {
    if (fired) return;  // absorbed
    fired = true;
    // If SIGTERM and SIGINT arrive together, onFirst gets only the one whose byte was read first.
    fn(s.front());
  });
}

}  // namespace quarlo::server
