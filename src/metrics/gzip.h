// gzip for metrics responses.
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace quarlo::metrics {

// `data` as one gzip member (RFC 1952). Fails only when zlib cannot set up or run its
// compressor (out of memory).
[[nodiscard]] util::Result<std::string> gzipCompress(std::string_view data);

// True when an Accept-Encoding header value lists "gzip" (any case) with a q-value other
// than 0, e.g. "gzip", "deflate, gzip;q=0.5"; false for "gzip;q=0", "identity", "*" or "".
bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace quarlo::metrics
