/*
 * Answers a metrics scrape and builds the router that leads to it. A scrape joins the request's
 * Accept-Encoding values, lets the registry produce the whole body, and only then sends headers,
 * status and body. That order leaves the status open until the outcome is known, so a failure can
 * still become a 500.
 */
#include "metrics/handler.h"

#include "http/reply.h"
#include "http/router.h"

namespace quarlo::metrics {

MetricsHandler::MetricsHandler(Registry registry) : registry_(std::move(registry)) {}

void MetricsHandler::serveHTTP(http::ResponseWriter& w, http::Request& r) {
  // Every Accept-Encoding field counts, as if they were one comma-separated list.
  std::string acceptEncoding;
  for (std::string_view v : r.headers.values("Accept-Encoding")) {
    if (!acceptEncoding.empty()) acceptEncoding += ',';
    acceptEncoding += v;
  }
  auto e = registry_.Respond(acceptEncoding);
  if (!e) {
    http::replyError(w, "An error has occurred while serving metrics:\n\n" + e.error().message(),
                     500);
    return;
  }
  w.header().set("Content-Type", std::string(e->contentType));
  if (!e->contentEncoding.empty()) {
    w.header().set("Content-Encoding", std::string(e->contentEncoding));
  }
  // Taken from the body as sent, so for a gzip reply it is the compressed length.
  w.header().set("Content-Length", std::to_string(e->body.size()));
  w.writeHeader(200);
  // A failed write means the scraper went away; there is no one left to tell.
  (void)w.write(e->body);
}

util::Result<std::shared_ptr<http::Handler>> NewHandler(Registry registry, ReadinessFunc ready) {
  auto router = std::make_shared<http::Router>();
  const std::pair<const char*, std::shared_ptr<http::Handler>> routes[] = {
      {"/metrics", std::make_shared<MetricsHandler>(std::move(registry))},
      {"/health/live", std::make_shared<LivenessHandler>()},
      {"/health/ready", std::make_shared<ReadinessHandler>(std::move(ready))},
  };
  for (const auto& [path, handler] : routes) {
    auto added = router->handle("", path, handler);
    // The first rejected route ends the setup, and the error names its path; no partly filled
    // router is returned.
    if (!added) return util::Fail(util::Error::Wrap(std::string("routing ") + path, added.error()));
  }
  return std::shared_ptr<http::Handler>(std::move(router));
}

}  // namespace quarlo::metrics
