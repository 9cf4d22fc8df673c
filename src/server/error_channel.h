// ErrorChannel: where serving tasks report the failure that ends serving, and where
// Run waits for the first such failure or for the stop request.
//
// post never blocks: the channel keeps up to `capacity` errors and drops later ones
// (Run reads only the first), so a task may still post after Run has returned.
// Thread-safe: post and wait may be called from any thread; share the channel by
// shared_ptr with the tasks that post to it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "util/error.h"

namespace quarlo::server {

class ErrorChannel {
 public:
  explicit ErrorChannel(size_t capacity) : capacity_(capacity) {}

  void post(util::Error err);

  // Blocks until an error is posted (returns the oldest one, removing it) or until
  // `stop` is requested (returns nothing). A posted error wins over a stop request
  // that comes at the same time.
  std::optional<util::Error> wait(std::stop_token stop);

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<util::Error> errors_;  // guarded by mu_
};

}  // namespace quarlo::server
