/*
 * Picks the CORS rule for a request and writes the headers that follow from it. Preflights choose
 * their rule through matchCorsRule, which tests origins and header names with wildcardMatch; for
 * an actual response the caller passes in the rule already matched. Both kinds of answer then
 * share setAllowHeaders, after which a preflight adds the requested headers and a maximum age, and
 * an actual response adds the names it exposes. Nothing is kept between calls.
 */
#include "s3api/cors.h"

#include "util/text.h"

namespace quarlo::s3api {

namespace {

bool sameText(std::string_view a, std::string_view b, bool foldCase) {
  return foldCase ? util::equalFold(a, b) : a == b;
}

// The names of a comma-separated header list, trimmed; empty items dropped.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    // The rest is taken before the item is trimmed; without a further comma it becomes empty and
    // ends the loop. "a, ,b" gives a and b.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// An empty pattern list matches nothing, so a rule without AllowedHeaders refuses a preflight that
// asks for any header.
bool anyMatches(const std::vector<std::string>& patterns, std::string_view value, bool foldCase) {
  for (const auto& p : patterns) {
    if (wildcardMatch(p, value, foldCase)) return true;
  }
  return false;
}

// The origin the reply names: "*" for a rule open to every origin that sends no
// credentials, the request's own origin otherwise.
std::string allowedOrigin(const config::CorsRule& rule, std::string_view origin) {
  for (const auto& o : rule.AllowedOrigins) {
    // Browsers reject "*" on a response to a request with credentials, so a rule that allows them
    // names the request's origin instead. A partial pattern such as "http*" is answered with the
    // origin too.
    if (o == "*" && !rule.AllowCredentials) return "*";
  }
  return std::string(origin);
}

// Allow-Origin, Allow-Methods and Allow-Credentials: what preflights and actual
// responses share.
void setAllowHeaders(util::Headers& out, const config::CorsRule& rule, std::string_view origin) {
  out.set("Access-Control-Allow-Origin", allowedOrigin(rule, origin));
  out.set("Access-Control-Allow-Methods", joined(rule.AllowedMethods));
  if (rule.AllowCredentials) out.set("Access-Control-Allow-Credentials", "true");
}

const apiError kNotEnabled{errorCode::AccessForbidden,
                           "CORSResponse: CORS is not enabled for this bucket."};
const apiError kNotAllowed{
    errorCode::AccessForbidden,
    "CORSResponse: This CORS request is not allowed. This is usually because the evaluation of "
    "Origin, request method / Access-Control-Request-Method or Access-Control-Request-Headers "
    "are not allowed by the bucket's CORS rules."};

}  // namespace

// Only the first "*" is a wildcard; a later one falls into `tail` and is compared as a plain
// character.
bool wildcardMatch(std::string_view pattern, std::string_view value, bool foldCase) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return sameText(pattern, value, foldCase);
  const std::string_view head = pattern.substr(0, star), tail = pattern.substr(star + 1);
  // The length test keeps head and tail from sharing characters: "ab*ba" must not match "aba",
  // where 3 < 2 + 2. It also keeps the subtraction below from wrapping around.
  return value.size() >= head.size() + tail.size() &&
         sameText(value.substr(0, head.size()), head, foldCase) &&
         sameText(value.substr(value.size() - tail.size()), tail, foldCase);
}

// The result points into `rules`, which must outlive it unchanged. Null `headers` skips the header
// test.
const config::CorsRule* matchCorsRule(const std::vector<config::CorsRule>& rules,
                                      std::string_view origin, std::string_view method,
                                      const std::vector<std::string>* headers) {
  for (const auto& rule : rules) {
    if (!anyMatches(rule.AllowedOrigins, origin, false)) continue;
    bool methodAllowed = false;
    for (const auto& m : rule.AllowedMethods) methodAllowed = methodAllowed || m == method;
    if (!methodAllowed) continue;
    bool headersAllowed = true;
    if (headers != nullptr) {
      for (const auto& h : *headers) {
        headersAllowed = headersAllowed && anyMatches(rule.AllowedHeaders, h, true);
      }
    }
    // One rule must allow origin, method and headers by itself; permissions of several rules are
    // not combined.
    if (headersAllowed) return &rule;
  }
  return nullptr;
}

preflightAnswer decidePreflight(const std::vector<config::CorsRule>& rules,
                                const util::Headers& request) {
  preflightAnswer a;
  auto refuse = [&](apiError e) {
    // Read before `e` is moved from on the next line.
    a.status = e.Code.status();
    a.error = std::move(e);
    return a;
  };
  const std::string& origin = request.get("Origin");
  if (origin.empty()) {
    return refuse({errorCode::BadRequest, "Insufficient information. Origin request header needed."});
  }
  const std::string& method = request.get("Access-Control-Request-Method");
  if (method != "GET" && method != "PUT" && method != "POST" && method != "DELETE" &&
      method != "HEAD") {
    return refuse({errorCode::BadRequest, "Invalid Access-Control-Request-Method: " + method});
  }
  // Comes after the origin and method checks, so a malformed preflight gets 400 even from a bucket
  // without rules.
  if (rules.empty()) return refuse(kNotEnabled);
  const std::vector<std::string> headers =
      splitList(request.get("Access-Control-Request-Headers"));
  const config::CorsRule* rule = matchCorsRule(rules, origin, method, &headers);
  if (rule == nullptr) return refuse(kNotAllowed);
  setAllowHeaders(a.headers, *rule, origin);
  // Repeats the names asked for, not the rule's patterns; the match above has already admitted
  // each of them.
  if (!headers.empty()) a.headers.set("Access-Control-Allow-Headers", joined(headers));
  // At zero or below the header is left out, and the browser's own default applies.
  if (rule->MaxAgeSeconds > 0) {
    a.headers.set("Access-Control-Max-Age", std::to_string(rule->MaxAgeSeconds));
  }
  return a;
}

void setCorsResponseHeaders(util::Headers& out, const config::CorsRule& rule,
                            std::string_view origin, const util::Headers& response) {
  setAllowHeaders(out, rule, origin);
  std::vector<std::string> exposed;
  // Compares without regard to case, so the first spelling of a name is the one kept.
  auto add = [&](std::string_view name) {
    for (const auto& e : exposed) {
      if (util::equalFold(e, name)) return;
    }
    exposed.emplace_back(name);
  };
  for (const auto& pattern : rule.ExposeHeaders) {
    // A plain name is listed whether or not the response has it; a pattern stands only for names
    // the response carries.
    if (pattern.find('*') == std::string::npos) {
      add(pattern);
      continue;
    }
    for (const auto& [name, value] : response.fields()) {
      if (wildcardMatch(pattern, name, true)) add(name);
    }
  }
  // Set after the walk over the response's fields, because corsWriter passes the same headers as
  // `out` and `response`, and a change during the walk would disturb it.
  if (!exposed.empty()) out.set("Access-Control-Expose-Headers", joined(exposed));
}

}  // namespace quarlo::s3api
