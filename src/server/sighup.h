// handleSighup: the reload task. Every SIGHUP runs Server::Reload on the task's
// thread, one reload after the other; SIGHUPs that arrive during a reload yield at
// most one further reload (a queue of one). The task lives until the returned object
// is destroyed, which waits for a reload in progress and releases SIGHUP.
// REQUIRES: `server` outlives the returned task.
#pragma once

#include <memory>

#include "server/signal_task.h"
#include "util/error.h"

namespace quarlo::server {

class Server;

[[nodiscard]] util::Result<std::unique_ptr<SignalTask>> handleSighup(Server& server);

}  // namespace quarlo::server
