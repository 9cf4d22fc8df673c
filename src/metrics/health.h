// The probes of the metrics listener, for load balancers and orchestrators.
//
// LivenessHandler answers 200 "ok\n" to every request: the process is up and its
// metrics listener answers. ReadinessHandler asks its ReadinessFunc on every request
// and answers 200 "ready\n" when it reports no problem, otherwise 503 with "not ready\n"
// followed by each problem on a line of its own. Both bodies are plain text
// ("text/plain; charset=utf-8") and carry "Cache-Control: no-store".
// Thread-safe: serveHTTP runs concurrently for many connections, provided the
// ReadinessFunc may.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/handler.h"

namespace quarlo::metrics {

// What keeps the server from serving now, one line each (no line feeds); empty when
// it is ready.
using ReadinessFunc = std::function<std::vector<std::string>()>;

class LivenessHandler : public http::Handler {
 public:
  // Interface Handler
  void serveHTTP(http::ResponseWriter& w, http::Request& r) override;
};

class ReadinessHandler : public http::Handler {
 public:
  explicit ReadinessHandler(ReadinessFunc problems) : problems_(std::move(problems)) {}

  // Interface Handler
  void serveHTTP(http::ResponseWriter& w, http::Request& r) override;

 private:
  ReadinessFunc problems_;
};

}  // namespace quarlo::metrics
