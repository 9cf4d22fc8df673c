/*
 * Parses path patterns into typed segments at registration, then resolves each request by scanning
 * the routes linearly. handle() appends to routes_ once the whole pattern has passed its checks,
 * so a failure leaves the table unchanged. serveHTTP() only reads that table: it settles "*" and
 * unclean paths first, picks the best route with match() and moreSpecific(), then runs match()
 * again to bind wildcards before calling the handler. Without a usable route it scans once more to
 * choose between 405 and 404.
 */
#include "http/router.h"

#include <algorithm>

#include "http/clean_path.h"
#include "http/reply.h"
#include "util/query.h"

namespace quarlo::http {

namespace {

// Text that percentDecode rejects is kept as it stands, so a bad escape never fails a match by
// itself.
std::string decodeOrKeep(std::string_view s) {
  auto d = util::percentDecode(s, /*plusAsSpace=*/false);
  return d ? std::move(*d) : std::string(s);
}

}  // namespace

util::Status Router::handle(std::string_view method, std::string_view pattern,
                            std::shared_ptr<Handler> handler) {
  auto bad = [&](std::string_view why) {
    return util::Fail(util::Error("pattern \"" + std::string(pattern) + "\": " + std::string(why)));
  };
  if (pattern.empty() || pattern[0] != '/') return bad("must begin with '/'");
  Route route{std::string(method), std::string(pattern), {}, std::move(handler)};
  std::string_view rest = pattern.substr(1);
  while (true) {
    size_t j = rest.find('/');
    std::string_view seg = rest.substr(0, j);
    bool last = j == std::string_view::npos;
    // Braces are looked for before decoding, so "%7Bx%7D" registers the literal "{x}", not a
    // wildcard.
    if (seg.find_first_of("{}") == std::string_view::npos) {
      route.segments.push_back({Segment::Literal, decodeOrKeep(seg)});
    } else {
      if (seg.size() < 2 || seg.front() != '{' || seg.back() != '}') {
        return bad("a wildcard must be a whole segment");
      }
      std::string_view name = seg.substr(1, seg.size() - 2);
      Segment::Kind kind = Segment::Single;
      if (name.ends_with("...")) {
        if (!last) return bad("{name...} must be the last segment");
        name.remove_suffix(3);
        kind = Segment::Rest;
      }
      // Checked after the dots are stripped, so "{...}" is rejected as an empty name too.
      if (name.empty() || name.find_first_of("{}") != std::string_view::npos) {
        return bad("bad wildcard name");
      }
      for (const auto& s : route.segments) {
        if (s.kind != Segment::Literal && s.text == name) return bad("repeated wildcard name");
      }
      route.segments.push_back({kind, std::string(name)});
    }
    if (last) break;
    rest = rest.substr(j + 1);
  }
  // Compares spelling only: "/{a}" and "/{b}" can both be registered, and the earlier one wins the
  // tie.
  for (const auto& r : routes_) {
    if (r.method == route.method && r.pattern == route.pattern) {
      return bad("already registered for method \"" + route.method + "\"");
    }
  }
  routes_.push_back(std::move(route));
  return {};
}

util::Status Router::handleFunc(std::string_view method, std::string_view pattern,
                                HandlerFunc::Fn fn) {
  return handle(method, pattern, std::make_shared<HandlerFunc>(std::move(fn)));
}

bool Router::match(const Route& route, std::string_view rawPath, Values* values) {
  std::string_view rest = rawPath.substr(1);  // rawPath is clean: it starts with '/'
  size_t pos = 0;
  for (const auto& seg : route.segments) {
    // pos equal to rest.size() is still a segment, the empty one after a trailing slash: "/a/"
    // gives rest "a/" and pos 2.
    if (pos > rest.size()) return false;  // the path has no more segments
    if (seg.kind == Segment::Rest) {
      if (values) values->emplace_back(seg.text, decodeOrKeep(rest.substr(pos)));
      // The same end position that consuming a final segment leaves, so the check after the loop
      // passes.
      pos = rest.size() + 1;
      break;
    }
    size_t j = rest.find('/', pos);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view s = rest.substr(pos, j - pos);
    if (seg.kind == Segment::Literal) {
      // Only an escape can make a segment that differs decode to the literal.
      if (seg.text != s && (s.find('%') == std::string_view::npos || seg.text != decodeOrKeep(s))) {
        return false;
      }
    } else {
      if (s.empty()) return false;
      if (values) values->emplace_back(seg.text, decodeOrKeep(s));
    }
    pos = j + 1;
  }
  // Leftover path means no match: "/a/b" against "/a" ends with pos 2, while rest.size() + 1 is 4.
  return pos == rest.size() + 1;
}

bool Router::moreSpecific(const Route& a, const Route& b) {
  size_t n = std::min(a.segments.size(), b.segments.size());
  for (size_t i = 0; i < n; ++i) {
    if (a.segments[i].kind != b.segments[i].kind) {
      // Relies on the numeric order of Segment::Kind, Rest < Single < Literal; renumbering it
      // changes which route wins.
      return a.segments[i].kind > b.segments[i].kind;
    }
  }
  return a.segments.size() > b.segments.size();
}

void Router::serveHTTP(ResponseWriter& w, Request& r) {
  if (r.target == "*") {
    if (r.version >= 11) w.header().set("Connection", "close");
    w.writeHeader(400);
    return;
  }
  // Must precede matching, since match() drops the first character unchecked.
  if (!isCleanPath(r.rawPath)) {
    std::string clean = cleanPath(r.rawPath);
    if (!r.rawQuery.empty()) clean += "?" + r.rawQuery;
    replyRedirect(w, r, clean, 301);
    return;
  }
  const std::string_view path = r.rawPath;

  // Best match for the request's method, then (HEAD only) the GET fallback. Routes of
  // other methods are looked at only when neither exists: they feed a 405's Allow.
  const Route* exact = nullptr;
  const Route* fallback = nullptr;
  const bool head = r.method == "HEAD";
  for (const auto& route : routes_) {
    const Route** slot = nullptr;
    if (route.method.empty() || route.method == r.method) {
      slot = &exact;
    } else if (head && route.method == "GET") {
      slot = &fallback;
    } else {
      continue;
    }
    // Equal specificity is not "more", so the first registered route keeps the slot. The cheap
    // comparison runs before match(), which may decode.
    if ((!*slot || moreSpecific(route, **slot)) && match(route, path)) *slot = &route;
  }
  if (const Route* chosen = exact ? exact : fallback) {
    Values values;
    match(*chosen, path, &values);
    for (auto& [k, v] : values) r.setPathValue(std::move(k), std::move(v));
    chosen->handler->serveHTTP(w, r);
    return;
  }
  // Routes with an empty method cannot show up here: a matching one would have filled exact.
  std::vector<std::string> allow;
  for (const auto& route : routes_) {
    if (!match(route, path)) continue;
    allow.push_back(route.method);
    if (route.method == "GET") allow.push_back("HEAD");
  }
  if (allow.empty()) {
    replyNotFound(w);
    return;
  }
  std::sort(allow.begin(), allow.end());
  // unique() drops only adjacent duplicates, hence the sort; GET and HEAD routes on one path add
  // HEAD twice.
  allow.erase(std::unique(allow.begin(), allow.end()), allow.end());
  std::string joined;
  for (const auto& a : allow) {
    if (!joined.empty()) joined += ", ";
    joined += a;
  }
  w.header().set("Allow", joined);
  replyError(w, "Method Not Allowed", 405);
}

}  // namespace quarlo::http
