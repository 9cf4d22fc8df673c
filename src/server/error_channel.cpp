/*
 * Passes errors from posting threads to a waiting one through a bounded queue, guarded by a mutex
 * and signalled by a condition variable.
 */
#include "server/error_channel.h"

namespace quarlo::server {

void ErrorChannel::post(util::Error err) {
  {
    std::lock_guard lock(mu_);
    if (errors_.size() >= capacity_) return;
    errors_.push_back(std::move(err));
  }
  cv_.notify_all();
}

std::optional<util::Error> ErrorChannel::wait(std::stop_token stop) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, stop, [this] { return !errors_.empty(); });
  // Still empty here means the stop request ended the wait.
  if (errors_.empty()) return std::nullopt;
  util::Error err = std::move(errors_.front());
  errors_.pop_front();
  return err;
}

}  // namespace quarlo::server
