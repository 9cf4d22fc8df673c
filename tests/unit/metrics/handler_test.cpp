/*
 * Sends hand-built requests to the metrics endpoint and reads the replies from a recorder. The
 * first test calls the exposition handler directly; the other two go through the router that
 * NewHandler returns, whose result must be checked before it is dereferenced. Each case has its
 * own recorder, so status, headers and body belong to one request.
 */
#include "metrics/handler.h"

#include <gtest/gtest.h>

#include "fake_bucket.h"
#include "gunzip.h"
#include "http/recorder.h"
#include "http/request.h"

namespace quarlo::metrics {
namespace {

using testing::gunzip;
using testing::oneBucket;

// Puts the same text into target, rawPath and path, so it suits only paths without a query or
// escapes.
http::Request get(std::string path) {
  http::Request r;
  r.method = "GET";
  r.target = r.rawPath = r.path = std::move(path);
  return r;
}

TEST(Handler, ServesTheExposition) {
  MetricsHandler h{Registry(oneBucket())};
  struct Case {
    std::vector<std::string> acceptEncoding;
    bool gzipped;
  } cases[] = {
      {{}, false},           {{"identity"}, false},
      {{"gzip"}, true},      {{"br", "gzip;q=0.5"}, true},  // several header fields count together
      {{"gzip;q=0"}, false},
  };
  for (const auto& c : cases) {
    http::Request r = get("/metrics");
    for (const auto& v : c.acceptEncoding) r.headers.add("Accept-Encoding", v);
    http::ResponseRecorder w;
    h.serveHTTP(w, r);
    EXPECT_EQ(w.code(), 200);
    EXPECT_EQ(w.sentHeader().get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // The length is that of the bytes sent, so for a gzip reply it is the compressed size and is
    // compared before gunzip.
    EXPECT_EQ(w.sentHeader().get("Content-Length"), std::to_string(w.body().size()));
    EXPECT_EQ(w.sentHeader().has("Content-Encoding"), c.gzipped);
    std::string text = c.gzipped ? gunzip(w.body()) : w.body();
    EXPECT_NE(text.find("quarlo_bucket_count{name=\"a\"} 3\n"), std::string::npos);
    if (c.gzipped) {
      EXPECT_EQ(w.sentHeader().get("Content-Encoding"), "gzip");
    }
  }
}

// Paths match exactly: neither "/metrics/x" nor "/metricsx" reaches the exposition.
TEST(Handler, RouterServesOnlyMetricsPath) {
  auto h = NewHandler(Registry(oneBucket()));
  ASSERT_TRUE(h) << h.error().message();
  struct Case {
    std::string method, path;
    int status;
  } cases[] = {
      {"GET", "/metrics", 200},  {"POST", "/metrics", 200},  // any method
      {"GET", "/", 404},         {"GET", "/other", 404},       {"GET", "/metrics/x", 404},
      {"GET", "/metricsx", 404}, {"GET", "/health/live", 200}, {"HEAD", "/health/ready", 200},
      {"GET", "/health", 404},
  };
  for (const auto& c : cases) {
    http::Request r = get(c.path);
    r.method = c.method;
    http::ResponseRecorder w;
    (*h)->serveHTTP(w, r);
    EXPECT_EQ(w.code(), c.status) << c.method << " " << c.path;
    if (c.status == 404) {
      EXPECT_EQ(w.body(), "404 page not found\n");
    }
  }
}

TEST(Handler, Probes) {
  std::vector<std::string> problems;
  // The callback holds problems by reference, so each assignment in the loop changes what the
  // handler already built will report. The vector is declared before h and so outlives it.
  auto h = NewHandler(Registry(oneBucket()), [&problems] { return problems; });
  ASSERT_TRUE(h) << h.error().message();
  struct Case {
    std::string path;
    std::vector<std::string> problems;
    int status;
    std::string body;
  } cases[] = {
      {"/health/live", {}, 200, "ok\n"},
      {"/health/live", {"shutting down"}, 200, "ok\n"},
      {"/health/ready", {}, 200, "ready\n"},
      {"/health/ready", {"a", "b c"}, 503, "not ready\na\nb c\n"},
  };
  // Liveness stays 200 whatever the problems are. Readiness turns a non-empty list into 503 with
  // one problem per line, so "a" and "b c" follow "not ready".
  for (const auto& c : cases) {
    problems = c.problems;
    http::Request r = get(c.path);
    http::ResponseRecorder w;
    (*h)->serveHTTP(w, r);
    EXPECT_EQ(w.code(), c.status) << c.path;
    EXPECT_EQ(w.body(), c.body) << c.path;
    EXPECT_EQ(w.sentHeader().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.sentHeader().get("Cache-Control"), "no-store");
  }
}

}  // namespace
}  // namespace quarlo::metrics
