// Internal: the values of a message head that the connection loop reads itself (Beast
// hands them over as text): the request target, a Content-Length, a token list.
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarlo::http::detail {

// The parts of a request target, as Request holds them.
struct RequestTarget {
  std::string authority;  // host[:port] of an absolute-form target; "" otherwise
  std::string rawPath;    // "/" when an absolute-form target has no path; "" for "*"
  std::string rawQuery;   // after the first '?', without it
  std::string path;       // rawPath percent-decoded ('+' stays '+')
};

// Splits an origin-form target ("/p?q"), an absolute-form one with an http or https
// scheme ("http://host:81/p?q", "HTTPS://host?q") or the asterisk form ("*": all parts
// empty). nullopt for anything else: an empty target, another form or scheme, an empty
// authority, or a malformed percent-escape in the path.
[[nodiscard]] std::optional<RequestTarget> parseRequestTarget(std::string_view target);

// A Content-Length value: decimal digits only, within the signed 64-bit range (the
// range of Request::contentLength); nullopt otherwise.
[[nodiscard]] std::optional<int64_t> parseContentLength(std::string_view value);

// True when the comma-separated `list` (e.g. a Connection header) holds `token`,
// compared case-insensitively, white space around elements ignored.
[[nodiscard]] bool hasToken(std::string_view list, std::string_view token);

}  // namespace quarlo::http::detail
