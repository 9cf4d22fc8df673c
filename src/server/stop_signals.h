// notifyStop: how SIGINT and SIGTERM end the server.
//
// The first SIGINT or SIGTERM calls `onFirst` with its number (start-up passes a
// function that requests the stop of the serving context); every later one is absorbed,
// so a second signal cannot cut the graceful shutdown short. Destroying the returned
// task releases the signals (default dispositions again).
// Thread-safety: `onFirst` runs once, on the task's own thread.
#pragma once

#include <functional>
#include <memory>

#include "server/signal_task.h"
#include "util/error.h"

namespace quarlo::server {

[[nodiscard]] util::Result<std::unique_ptr<SignalTask>> notifyStop(std::function<void(int)> onFirst);

}  // namespace quarlo::server
