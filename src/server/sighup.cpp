/*
 * Binds SIGHUP to Server::Reload by starting a SignalTask whose function ignores the signal list.
 */
#include "server/sighup.h"

#include <signal.h>

#include "server/server.h"

namespace quarlo::server {

util::Result<std::unique_ptr<SignalTask>> handleSighup(Server& server) {
  return SignalTask::Start({SIGHUP}, [&server](const std::vector<int>&) { server.Reload(); });
}

}  // namespace quarlo::server
