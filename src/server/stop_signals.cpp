/*
 * Turns a callback into a one-shot signal handler, its fired flag living inside the mutable
 * lambda.
 */
#include "server/stop_signals.h"

#include <signal.h>

namespace quarlo::server {

util::Result<std::unique_ptr<SignalTask>> notifyStop(std::function<void(int)> onFirst) {
  return SignalTask::Start({SIGINT, SIGTERM},
                           [fired = false, fn = std::move(onFirst)](const std::vector<int>& s) mutable {
                             if (fired) return;  // absorbed
                             fired = true;
                             // Needs a non-empty batch; with {SIGTERM, SIGINT} only SIGTERM is
                             // passed on.
                             fn(s.front());
                           });
}

}  // namespace quarlo::server
