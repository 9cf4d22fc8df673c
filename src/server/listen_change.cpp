/*
 * Compares the listen lists, the metrics port and switch, and the TLS state of two configurations,
 * answering false when there is no current one.
 */
#include "server/listen_change.h"

namespace quarlo::server {

bool listenConfigChanged(const config::Config* current, const config::Config& next) {
  if (current == nullptr) return false;
  if (current->Network.Listen != next.Network.Listen) return true;
  if (current->Metrics.Port != next.Metrics.Port ||
      current->Metrics.Enabled != next.Metrics.Enabled) {
    return true;
  }
  return current->TLSEnabled() != next.TLSEnabled();
}

}  // namespace quarlo::server
