/*
 * Runs a callback on a dedicated thread that loops over SignalPipe::wait(), until an empty list
 * ends it.
 */
#include "server/signal_task.h"

namespace quarlo::server {

util::Result<std::unique_ptr<SignalTask>> SignalTask::Start(std::initializer_list<int> signals,
                                                            OnArrival onArrival) {
  auto pipe = SignalPipe::Install(signals);
  if (!pipe) return util::Fail(pipe.error());
  std::unique_ptr<SignalTask> t(new SignalTask());
  t->pipe_ = std::move(*pipe);
  // The thread borrows the pipe by raw pointer; this holds because the destructor joins before
  // pipe_ is destroyed.
  t->thread_ = std::thread([p = t->pipe_.get(), fn = std::move(onArrival)] {
    for (;;) {
      auto arrived = p->wait();
      if (arrived.empty()) return;  // interrupted
      fn(arrived);
    }
  });
  return t;
}

SignalTask::~SignalTask() {
  pipe_->interrupt();
  if (thread_.joinable()) thread_.join();
}

}  // namespace quarlo::server
