/*
 * Splits a listen address at its port colon, checks a numeric port, and asks the system resolver
 * for the endpoint to bind. splitHostPort only cuts text and accepts an empty host or port;
 * resolveListenAddress gives these their meaning. The lookup is synchronous, so it blocks the
 * calling thread.
 */
#include "http/listen_address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace quarlo::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

util::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view addr) {
  auto bad = [&](std::string_view why) {
    return util::Fail(util::Error("address " + std::string(addr) + ": " + std::string(why)));
  };
  if (!addr.empty() && addr[0] == '[') {
    size_t end = addr.find(']');
    if (end == std::string_view::npos) return bad("missing ']' in address");
    // The size test guards the index after it. For "[::1]:80" end is 4, so the host is "::1"
    // without brackets and the port starts at index 6.
    if (end + 1 >= addr.size() || addr[end + 1] != ':') return bad("missing port in address");
    std::string_view port = addr.substr(end + 2);
    if (port.find(':') != std::string_view::npos) return bad("too many colons in address");
    return std::pair{std::string(addr.substr(1, end - 1)), std::string(port)};
  }
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return bad("missing port in address");
  // An IPv6 literal without brackets, such as "::1:80", ends here, as its last colon could belong
  // to the address.
  if (addr.substr(0, colon).find(':') != std::string_view::npos) return bad("too many colons in address");
  return std::pair{std::string(addr.substr(0, colon)), std::string(addr.substr(colon + 1))};
}

util::Result<tcp::endpoint> resolveListenAddress(std::string_view addr) {
  auto hp = splitHostPort(addr);
  if (!hp) return util::Fail(hp.error());
  auto& [host, port] = *hp;
  // Filled in before the digit test, which an empty string would pass, making std::stoul throw.
  if (port.empty()) port = "0";
  // getaddrinfo folds numeric services modulo 65536; refuse what no port can be.
  if (port.find_first_not_of("0123456789") == std::string::npos &&
      (port.size() > 5 || std::stoul(port) > 65535)) {
    return util::Fail(util::Error("address " + std::string(addr) + ": invalid port"));
  }
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto flags = tcp::resolver::passive | tcp::resolver::address_configured;
  auto results = host.empty() ? resolver.resolve(tcp::v6(), "", port, flags, ec)
                              : resolver.resolve(host, port, flags, ec);
  // Where the IPv6 lookup fails, the wildcard is looked up for IPv4; this call sets ec anew, so
  // its own outcome counts below.
  if (ec && host.empty()) results = resolver.resolve(tcp::v4(), "", port, flags, ec);
  if (ec) return util::Fail(util::Error("lookup " + std::string(addr) + ": " + ec.message()));
  std::optional<tcp::endpoint> first;
  for (const auto& e : results) {
    if (e.endpoint().address().is_v4()) return e.endpoint();
    if (!first) first = e.endpoint();
  }
  if (!first) return util::Fail(util::Error("lookup " + std::string(addr) + ": no addresses"));
  return *first;
}

}  // namespace quarlo::http::detail
