// normalizeListenAddr: a configured `network.listen` entry turned into the address a
// listener binds.
//
// The default port is 443 with TLS and 80 without. An empty entry becomes ":<default>"
// (all interfaces). An entry that does not split into host and port ("backend",
// "10.0.0.1", "[::1]", and also an unbracketed IPv6 address such as "::1") gets
// ":<default>" appended; "::1" thus becomes "::1:80", which the listener then refuses.
// Anything that splits ("[::1]:9000", ":9000", "localhost:" with its empty port, "host:http")
// is returned unchanged.
// Thread-safe: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::server {

std::string normalizeListenAddr(std::string_view addr, bool tls);

}  // namespace quarlo::server
