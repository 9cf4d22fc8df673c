// Router: picks a handler by method and path pattern, the way clients expect.
//
// Patterns are "/" or "/seg/seg/...", each segment a literal, "{name}" (exactly one
// non-empty segment) or, as the last segment only, "{name...}" (the rest of the path,
// possibly empty). Matching works on the path as sent; wildcard values are
// percent-decoded ('+' stays '+', "%2F" in a rest value becomes '/') and read back
// with Request::pathValue. When several patterns match, the most specific wins
// (literal before {name} before {name...}, segment by segment); ties go to the first
// registered. A method of "" matches every method.
//
// What clients see besides their routes:
//   - target "*": 400 without body (HTTP/1.1 also gets "Connection: close");
//   - a path that is not clean (see cleanPath): 301 to the cleaned path, with the
//     raw query appended after '?' when there is one;
//   - HEAD uses the HEAD route of the path when there is one, else its GET route;
//   - a path that only routes of other methods match: 405 with Allow (sorted, joined
//     by ", ", HEAD whenever GET) and the body "Method Not Allowed\n";
//   - no route at all: 404 "404 page not found\n".
// Thread-safety: register every route before serving; serveHTTP may then run
// concurrently.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "util/error.h"

namespace quarlo::http {

class Router : public Handler {
 public:
  // Adds a route. Fails on a malformed pattern ("{...}" that is not a whole segment,
  // an empty name, "{name...}" before the last segment, a repeated name) or when the
  // same method and pattern are already registered.
  [[nodiscard]] util::Status handle(std::string_view method, std::string_view pattern,
                                    std::shared_ptr<Handler> handler);
  [[nodiscard]] util::Status handleFunc(std::string_view method, std::string_view pattern,
                                        HandlerFunc::Fn fn);

  // Interface Handler
  void serveHTTP(ResponseWriter& w, Request& r) override;

 private:
  struct Segment {
    enum Kind { Rest = 0, Single = 1, Literal = 2 } kind;
    std::string text;  // literal text (decoded) or wildcard name
  };
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<Segment> segments;
    std::shared_ptr<Handler> handler;
  };
  using Values = std::vector<std::pair<std::string, std::string>>;

  // True when `route` matches the clean raw path; with `values`, also binds its
  // wildcards (decoded) there. Without, nothing is allocated.
  static bool match(const Route& route, std::string_view rawPath, Values* values = nullptr);
  // True when `a` is more specific than `b`.
  static bool moreSpecific(const Route& a, const Route& b);

  std::vector<Route> routes_;
};

}  // namespace quarlo::http
