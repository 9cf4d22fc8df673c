/*
 * Builds the host and port text that listeners bind and compares two configurations field by
 * field, keeping no state between calls.
 */
#include "server/listen.h"

#include "http/listen_address.h"

namespace quarlo::server {

std::string normalizeListenAddr(std::string_view addr, bool tls) {
  const std::string_view port = tls ? "443" : "80";
  if (addr.empty()) return ":" + std::string(port);
  // The same host/port split the listener itself applies.
  if (http::detail::splitHostPort(addr)) return std::string(addr);
  // Without TLS, "backend" becomes "backend:80".
  return std::string(addr) + ":" + std::string(port);
}

std::string metricsListenAddr(const config::Metrics& m) {
  std::string host = m.Address;
  // Brackets keep the colons of an IPv6 host apart from the port: "::1" with port 9100 becomes
  // "[::1]:9100", and a host already starting with '[' is left alone.
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  return host + ":" + std::to_string(m.Port);
}

bool listenConfigChanged(const config::Config* current, const config::Config& next) {
  if (current == nullptr) return false;
  if (current->Network.Listen != next.Network.Listen) return true;
  if (current->Metrics.Port != next.Metrics.Port ||
      current->Metrics.Enabled != next.Metrics.Enabled ||
      current->Metrics.Address != next.Metrics.Address) {
    return true;
  }
  return current->TLSEnabled() != next.TLSEnabled();
}

}  // namespace quarlo::server
