#include "metrics/health.h"

#include <string_view>

namespace quarlo::metrics {
namespace {

void replyText(http::ResponseWriter& w, int status, std::string_view body) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  // A probe must see the state of now, never a copy kept by a proxy on the way.
  w.header().set("Cache-Control", "no-store");
  w.header().set("Content-Length", std::to_string(body.size()));
  w.writeHeader(status);
  // A failed write means the prober went away; there is no one left to tell.
  (void)w.write(body);
}

}  // namespace

void LivenessHandler::serveHTTP(http::ResponseWriter& w, http::Request&) {
  replyText(w, 200, "ok\n");
}

void ReadinessHandler::serveHTTP(http::ResponseWriter& w, http::Request&) {
  std::vector<std::string> problems = problems_ ? problems_() : std::vector<std::string>{};
  if (problems.empty()) return replyText(w, 200, "ready\n");
  std::string body = "not ready\n";
  for (const std::string& p : problems) body += p + "\n";
  replyText(w, 503, body);
}

}  // namespace quarlo::metrics
