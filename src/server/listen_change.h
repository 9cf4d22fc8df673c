// listenConfigChanged: whether a newly loaded configuration changes what is fixed
// while the server runs (listen addresses, TLS on or off, the metrics listener), so
// that a reload can only report it.
//
// False without a current configuration. True when the `network.listen` lists differ
// (length, or any entry by exact string, in order), when `metrics.enabled` or
// `metrics.port` differ, or when TLS is enabled in exactly one of the two. Changed
// certificate or key paths with TLS on in both are no change here: a reload applies them.
// Thread-safe: a pure function.
#pragma once

#include "config/config.h"

namespace quarlo::server {

bool listenConfigChanged(const config::Config* current, const config::Config& next);

}  // namespace quarlo::server
