#include "server/listen_addr.h"

#include "http/listen_address.h"

namespace quarlo::server {

std::string normalizeListenAddr(std::string_view addr, bool tls) {
  const std::string_view port = tls ? "443" : "80";
  if (addr.empty()) return ":" + std::string(port);
  // The same host/port split the listener itself applies.
  if (http::detail::splitHostPort(addr)) return std::string(addr);
  return std::string(addr) + ":" + std::string(port);
}

}  // namespace quarlo::server
