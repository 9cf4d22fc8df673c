// The listen configuration: what a configured `network.listen` entry binds, and
// whether a newly loaded configuration changes what is fixed while the server runs.
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"

namespace quarlo::server {

// A configured `network.listen` entry turned into the address a listener binds.
//
// The default port is 443 with TLS and 80 without. An empty entry becomes ":<default>"
// (all interfaces). An entry that does not split into host and port ("backend",
// "10.0.0.1", "[::1]", and also an unbracketed IPv6 address such as "::1") gets
// ":<default>" appended; "::1" thus becomes "::1:80", which the listener then refuses.
// Anything that splits ("[::1]:9000", ":9000", "localhost:" with its empty port, "host:http")
// is returned unchanged.
std::string normalizeListenAddr(std::string_view addr, bool tls);

// The address the metrics listener binds: `metrics.address` (an IPv6 address put in
// brackets) followed by ':' and `metrics.port`; ":<port>" (every interface) when the
// address is empty.
std::string metricsListenAddr(const config::Metrics& m);

// Whether `next` changes what is fixed while the server runs (listen addresses, TLS on
// or off, the metrics listener), so that a reload can only report it.
//
// False without a current configuration. True when the `network.listen` lists differ
// (length, or any entry by exact string, in order), when `metrics.enabled` or
// `metrics.port` or `metrics.address` differ, or when TLS is enabled in exactly one of the two.
// Changed certificate or key paths with TLS on in both are no change here: a reload applies them.
bool listenConfigChanged(const config::Config* current, const config::Config& next);

}  // namespace quarlo::server
