// The HTTP side of the metrics listener (always plain HTTP).
//
// NewHandler gives the listener's handler: a router whose routes, each for any method,
// are the exact path "/metrics" (a MetricsHandler) and the probes "/health/live" and
// "/health/ready" (health.h); every other path gets the router's answers (404 "404
// page not found", 301 to the cleaned path).
// MetricsHandler answers 200 with the exposition of its Registry, Content-Type
// "text/plain; version=0.0.4; charset=utf-8", gzip-compressed (Content-Encoding: gzip)
// when the scraper's Accept-Encoding allows it. Scrapes are not limited in number or
// time. When the response cannot be produced the answer is 500 with a text body that
// begins "An error has occurred while serving metrics:".
// Thread-safe: serveHTTP runs concurrently for many connections.
#pragma once

#include <memory>

#include "http/handler.h"
#include "metrics/health.h"
#include "metrics/registry.h"
#include "util/error.h"

namespace quarlo::metrics {

class MetricsHandler : public http::Handler {
 public:
  explicit MetricsHandler(Registry registry);

  // Interface Handler
  void serveHTTP(http::ResponseWriter& w, http::Request& r) override;

 private:
  Registry registry_;
};

// The router for the metrics listener; `ready` decides the readiness probe (empty: always
// ready). Fails only if the router rejects a route.
[[nodiscard]] util::Result<std::shared_ptr<http::Handler>> NewHandler(Registry registry,
                                                                      ReadinessFunc ready = {});

}  // namespace quarlo::metrics
