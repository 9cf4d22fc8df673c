// CORS decisions of a bucket: which rule admits a cross-origin request, the answer to a
// preflight (OPTIONS) request, and the Access-Control-* headers of an actual response.
// Pure functions over the bucket's rules (config::CorsRule); thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "s3api/errors.h"
#include "util/headers.h"

namespace quarlo::s3api {

// True when `value` matches `pattern`, whose one "*" (if any) stands for any run of
// characters. With `foldCase`, ASCII letters compare without regard to case.
bool wildcardMatch(std::string_view pattern, std::string_view value, bool foldCase);

// The first rule that allows `origin` and `method` and, when `headers` is given, every
// header in it; nullptr when none does.
const config::CorsRule* matchCorsRule(const std::vector<config::CorsRule>& rules,
                                      std::string_view origin, std::string_view method,
                                      const std::vector<std::string>* headers = nullptr);

// A preflight's answer: 200 with `headers`, or `error` (with `headers` empty).
struct preflightAnswer {
  int status = 200;
  apiError error{errorCode::AccessDenied, {}};
  util::Headers headers;
};

// Decides a preflight request from its headers (Origin, Access-Control-Request-Method,
// Access-Control-Request-Headers): 400 BadRequest without an origin or with a method
// that is none; 403 AccessForbidden when the bucket has no rules or no rule allows it.
preflightAnswer decidePreflight(const std::vector<config::CorsRule>& rules,
                                const util::Headers& request);

// The Access-Control-* headers of an actual response to a request from `origin` that
// `rule` admits: Allow-Origin, Allow-Methods, Allow-Credentials when the rule allows
// credentials, and Expose-Headers with the rule's names (a pattern names every header
// of `response` it matches, as spelt there) when there are any.
void setCorsResponseHeaders(util::Headers& out, const config::CorsRule& rule,
                            std::string_view origin, const util::Headers& response);

// The Vary header every response of a bucket with rules carries: its answers differ by
// origin, so caches must keep them apart.
inline constexpr std::string_view kCorsVary =
    "Origin, Access-Control-Request-Headers, Access-Control-Request-Method";

}  // namespace quarlo::s3api
