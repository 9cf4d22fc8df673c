// Internal: the values of a message head that the connection loop reads itself (Beast
// hands them over as text): the request target, a Content-Length, a token list, how a
// request body is framed.
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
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

// How a request delimits its body.
struct BodyFraming {
  enum class Kind {
    None,     // neither Content-Length nor Transfer-Encoding: the body is empty
    Length,   // Content-Length: exactly `length` bytes
    Chunked,  // Transfer-Encoding ending in chunked
  };
  Kind kind = Kind::None;
  int64_t length = 0;  // for Kind::Length
};

// Why a request's framing is refused; either way the connection closes after the
// answer, since where the body ends (and the next request starts) is in doubt.
enum class FramingFault {
  Invalid,      // 400: the body length cannot be determined, or the fields conflict
  Unsupported,  // 501: well-formed, chunked last, but another coding we do not decode
};

// Decides the framing of a request from the values of all its Content-Length field
// lines and all its Transfer-Encoding field lines, in order, for `version` (10 for
// HTTP/1.0, 11 for HTTP/1.1, as Request::version).
// Strict where the rules allow a choice, so that no intermediary in front of us can
// read the same bytes as a different sequence of requests:
// - Transfer-Encoding in an HTTP/1.0 request: Invalid (the framing is faulty there).
// - Content-Length together with Transfer-Encoding: Invalid (rejected rather than
//   letting Transfer-Encoding win).
// - Transfer-Encoding (all lines form one list) whose last coding is not exactly
//   "chunked", that applies chunked twice, or holds an empty or non-token element
//   (a quoted value): Invalid, as the length cannot be determined.
// - A list ending in chunked with other codings before it: Unsupported (no coding but
//   chunked is decoded).
// - Content-Length: exactly one field line holding one decimal value within the
//   signed 64-bit range; repeated lines (even equal ones), lists and larger values are
//   Invalid.
[[nodiscard]] std::expected<BodyFraming, FramingFault> requestFraming(
    std::span<const std::string_view> contentLengths,
    std::span<const std::string_view> transferEncodings, unsigned version);

// True when the comma-separated `list` (e.g. a Connection header) holds `token`,
// compared case-insensitively, white space around elements ignored.
[[nodiscard]] bool hasToken(std::string_view list, std::string_view token);

}  // namespace quarlo::http::detail
