/*
 * Checks that a scrape joins server, process and storage figures into one text, and that Respond
 * compresses it when the client accepts gzip. Server figures are callbacks, which the registry
 * runs again on each scrape. The process figures vary from run to run, so the tests search for
 * fragments and do not compare the whole text.
 */
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <atomic>

#include "fake_bucket.h"
#include "gunzip.h"
#include "util/build_info.h"

namespace quarlo::metrics {
namespace {

using testing::gunzip;
using testing::oneBucket;

TEST(Registry, ScrapeHoldsServerProcessAndStorageFigures) {
  // The callback refers to this variable, so it is declared before the registry and outlives it.
  std::atomic<int64_t> open{4};
  ServerFigures figures;
  figures.connectionsOpen = [&open] { return open.load(); };
  figures.requestsTotal = [] { return int64_t{1234567}; };
  Registry reg(oneBucket(), figures);
  std::string text = reg.Scrape();
  for (const char* want : {
           "# TYPE quarlo_connections_open gauge\nquarlo_connections_open 4\n",
           "# HELP quarlo_requests_total Total number of requests received since start.\n"
           "# TYPE quarlo_requests_total counter\nquarlo_requests_total 1.234567e+06\n",
           "# TYPE process_open_fds gauge\n",
           "# TYPE process_cpu_seconds_total counter\n",
           "quarlo_bucket_count{name=\"a\"} 3\n",
           "quarlo_count 3\n",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n---\n" << text;
  }
  // Figures without a callback are left out.
  EXPECT_EQ(text.find("quarlo_requests_in_flight"), std::string::npos);
  EXPECT_EQ(text.find("quarlo_connections_accepted_total"), std::string::npos);
  // Families come sorted by name: process_* before quarlo_*.
  EXPECT_LT(text.find("process_open_fds"), text.find("quarlo_bucket_count"));
  // The space after the name keeps a longer name with the same beginning from matching.
  EXPECT_LT(text.find("quarlo_connections_open"), text.find("quarlo_count "));

  // The same registry must show the new value, which proves that the callback result is not kept
  // between scrapes.
  open = 9;
  EXPECT_NE(reg.Scrape().find("quarlo_connections_open 9\n"), std::string::npos);
}

TEST(Registry, ScrapeCarriesTheBuildInfo) {
  // The value is a constant 1 and the information sits in the labels, which come in alphabetical
  // order.
  std::string want = "# TYPE quarlo_build_info gauge\nquarlo_build_info{commit=\"" +
                     std::string(util::buildCommit()) + "\",version=\"" +
                     std::string(util::buildVersion()) + "\"} 1\n";
  EXPECT_NE(Registry(oneBucket()).Scrape().find(want), std::string::npos) << want;
}

TEST(Registry, RespondCompressesOnlyWhenAccepted) {
  Registry reg(oneBucket());
  auto plain = reg.Respond("deflate");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->contentType, "text/plain; version=0.0.4; charset=utf-8");
  // An empty encoding means that the body is plain text, so it can be searched without gunzip.
  EXPECT_EQ(plain->contentEncoding, "");
  EXPECT_NE(plain->body.find("quarlo_count 3\n"), std::string::npos);

  auto zipped = reg.Respond("gzip, deflate");
  ASSERT_TRUE(zipped);
  EXPECT_EQ(zipped->contentEncoding, "gzip");
  EXPECT_NE(gunzip(zipped->body).find("quarlo_count 3\n"), std::string::npos);
}

}  // namespace
}  // namespace quarlo::metrics
