// Internal: turning "host:port" into the endpoint a listener binds.
// Thread-safe.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace quarlo::http::detail {

// Splits "host:port" / "[v6]:port"; fails with "address X: missing port in address"
// or "address X: too many colons in address".
[[nodiscard]] util::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view addr);

// Resolves host and port (numeric or a service name; "" = 0) to one endpoint: an IP
// literal as is, a name to its first IPv4 address (else its first address), an empty
// host to the IPv6 wildcard (the caller falls back to IPv4 where IPv6 is missing).
[[nodiscard]] util::Result<boost::asio::ip::tcp::endpoint> resolveListenAddress(
    std::string_view addr);

}  // namespace quarlo::http::detail
