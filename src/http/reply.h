// The layer's own small replies: plain-text errors, 404 and redirects.
// Thread-safe (stateless); each call writes one complete response.
#pragma once

#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"

namespace quarlo::http {

// Status `code` with body `text` and a line feed, Content-Type
// "text/plain; charset=utf-8" and X-Content-Type-Options "nosniff"; drops a
// Content-Length the handler set.
void replyError(ResponseWriter& w, std::string_view text, int code);

// 404 with body "404 page not found\n".
void replyNotFound(ResponseWriter& w);

// Status `code` with Location `location` (bytes outside printable ASCII hex-escaped);
// GET and HEAD get Content-Type text/html and GET a short link body.
// REQUIRES: location is an absolute path or URL.
void replyRedirect(ResponseWriter& w, const Request& r, std::string_view location, int code);

}  // namespace quarlo::http
