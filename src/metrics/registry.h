// Registry: everything one scrape of the metrics endpoint returns.
//
// Four sources, gathered anew at each scrape: the server's own figures
// (server_figures.h), the request figures (request_metrics.h, when given), the process
// metrics (process.h) and the storage figures of the current buckets (collector.h);
// beside them the constant build_info.h gauge. Nothing is cached between scrapes (the
// storage figures' usage walk keeps its own interval, collector.h).
// Thread-safe: Scrape and Respond may run concurrently (each source is).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/bucket_source.h"
#include "metrics/collector.h"
#include "metrics/exposition.h"
#include "metrics/process.h"
#include "metrics/request_metrics.h"
#include "metrics/server_figures.h"
#include "util/error.h"

namespace quarlo::metrics {

// A ready response body with the header values that go with it.
struct Exposition {
  std::string body;
  std::string_view contentType;      // kTextContentType
  std::string_view contentEncoding;  // "gzip", or "" for an uncompressed body
};

class Registry {
 public:
  explicit Registry(BucketsFunc buckets, ServerFigures figures = {},
                    ProcessCollector process = ProcessCollector(),
                    std::shared_ptr<const RequestMetrics> requests = nullptr);

  // Every family of the sources.
  std::vector<Family> Gather() const;
  // The exposition body in the text format.
  std::string Scrape() const;
  // The body for a scraper that sent `acceptEncoding` (the Accept-Encoding header
  // value): gzip-compressed when it accepts gzip. Fails only when compressing fails.
  [[nodiscard]] util::Result<Exposition> Respond(std::string_view acceptEncoding) const;

 private:
  Collector collector_;
  ServerFigures figures_;
  ProcessCollector process_;
  std::shared_ptr<const RequestMetrics> requests_;  // may be null
};

}  // namespace quarlo::metrics
