// Internal: the bytes of a response head.
// Thread-safe (the Date cache is per thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/headers.h"

namespace quarlo::http::detail {

// What the layer itself adds to the handler's fields.
struct HeadFraming {
  int64_t contentLength = -1;  // >= 0: "Content-Length: N"
  bool chunked = false;        // "Transfer-Encoding: chunked"
  bool close = false;          // "Connection: close"
  bool keepAlive10 = false;    // "Connection: keep-alive" (HTTP/1.0 peers)
};

// The current time as an IMF-fixdate, formatted at most once per second per thread.
std::string_view httpDateNow();

// True when `name` is a valid header field name (an HTTP token).
bool validFieldName(std::string_view name);

// Appends "HTTP/1.1 <status> <reason>", the handler's fields (minus those the layer
// owns: Content-Length, Transfer-Encoding, Connection; invalid names dropped, CR/LF in
// values turned into spaces), Date unless the handler set one, the framing fields and
// the blank line.
void appendHead(std::string& out, int status, const util::Headers& fields, const HeadFraming& f);

// Appends the line that opens a chunk of `n` bytes ("1a2b\r\n").
void appendChunkSize(std::string& out, uint64_t n);

}  // namespace quarlo::http::detail
