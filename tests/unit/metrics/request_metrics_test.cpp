// The request figures and the naming grammar that every quarlo_* family follows.
#include "metrics/request_metrics.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "fake_bucket.h"
#include "metrics/registry.h"

namespace quarlo::metrics {
namespace {

using namespace std::chrono_literals;

// The operations known to the metrics under test; an observation with another name, or with none,
// is counted as "Other".
constexpr std::string_view kOps[] = {"GetObject", "PutObject"};

TEST(RequestMetrics, ExpositionByOperationAndStatusClass) {
  RequestMetrics m(kOps);
  // The fields are operation, status, request bytes, response bytes and duration. The last two
  // entries have an empty and an unknown name, so both land in "Other", where 405 counts as 4xx
  // and 600 as 5xx.
  const RequestObservation observed[] = {
      {"GetObject", 200, 0, 10, 3ms}, {"GetObject", 304, 0, 0, 20ms},
      {"GetObject", 404, 0, 5, 70s},  {"PutObject", 200, 7, 0, 1s},
      {"", 405, 0, 19, 1ms},          {"NoSuchOperation", 600, 0, 0, 1ms},
  };
  for (const auto& o : observed) m.Observe(o);
  const std::string text = encodeText(m.Collect());
  // The upper bounds are kept as text because the le labels must match to the character.
  const std::string buckets = "0.005,0.01,0.025,0.05,0.1,0.25,0.5,1,2.5,5,10,30,60";
  // Builds the expected lines of one histogram. counts is cumulative and needs 14 entries, one for
  // each of the 13 bounds and one for +Inf; a shorter list would be read past its end.
  auto histogram = [&](const std::string& op, std::vector<int> counts, const std::string& sum) {
    std::string out;
    std::vector<std::string> les;
    std::stringstream ss(buckets);
    for (std::string le; std::getline(ss, le, ',');) les.push_back(le);
    les.push_back("+Inf");
    for (size_t i = 0; i < les.size(); ++i) {
      out += "quarlo_operation_duration_seconds_bucket{operation=\"" + op + "\",le=\"" + les[i] +
             "\"} " + std::to_string(counts[i]) + "\n";
    }
    out += "quarlo_operation_duration_seconds_sum{operation=\"" + op + "\"} " + sum + "\n";
    // The +Inf bucket takes in every observation, so its count is also the total.
    out += "quarlo_operation_duration_seconds_count{operation=\"" + op + "\"} " +
           std::to_string(counts.back()) + "\n";
    return out;
  };
  // GetObject took 3 ms, 20 ms and 70 s: the first fits from 0.005 on, the second from 0.025 on,
  // and the third only in +Inf, which gives 1, 1, 2 and so on up to 3, with the sum 70.023.
  // PutObject took exactly 1 s and is counted in the bucket "1", so bounds are inclusive. Series
  // without a matching request still appear with 0, and "Other" is sorted in by name.
  const std::string want =
      "# HELP quarlo_operation_duration_seconds Time from the arrival of an S3 request to the "
      "end of its handling, by operation.\n"
      "# TYPE quarlo_operation_duration_seconds histogram\n" +
      histogram("GetObject", {1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3}, "70.023") +
      histogram("Other", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, "0.002") +
      histogram("PutObject", {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}, "1") +
      "# HELP quarlo_operation_request_bytes_total Total request body bytes read since start, "
      "by operation.\n"
      "# TYPE quarlo_operation_request_bytes_total counter\n"
      "quarlo_operation_request_bytes_total{operation=\"GetObject\"} 0\n"
      "quarlo_operation_request_bytes_total{operation=\"Other\"} 0\n"
      "quarlo_operation_request_bytes_total{operation=\"PutObject\"} 7\n"
      "# HELP quarlo_operation_response_bytes_total Total response body bytes written since "
      "start, by operation.\n"
      "# TYPE quarlo_operation_response_bytes_total counter\n"
      "quarlo_operation_response_bytes_total{operation=\"GetObject\"} 15\n"
      "quarlo_operation_response_bytes_total{operation=\"Other\"} 19\n"
      "quarlo_operation_response_bytes_total{operation=\"PutObject\"} 0\n"
      "# HELP quarlo_operations_total Total number of S3 requests answered since start, by "
      "operation and status class.\n"
      "# TYPE quarlo_operations_total counter\n"
      "quarlo_operations_total{operation=\"GetObject\",status_class=\"2xx\"} 1\n"
      "quarlo_operations_total{operation=\"GetObject\",status_class=\"3xx\"} 1\n"
      "quarlo_operations_total{operation=\"GetObject\",status_class=\"4xx\"} 1\n"
      "quarlo_operations_total{operation=\"GetObject\",status_class=\"5xx\"} 0\n"
      "quarlo_operations_total{operation=\"Other\",status_class=\"2xx\"} 0\n"
      "quarlo_operations_total{operation=\"Other\",status_class=\"3xx\"} 0\n"
      "quarlo_operations_total{operation=\"Other\",status_class=\"4xx\"} 1\n"
      "quarlo_operations_total{operation=\"Other\",status_class=\"5xx\"} 1\n"
      "quarlo_operations_total{operation=\"PutObject\",status_class=\"2xx\"} 1\n"
      "quarlo_operations_total{operation=\"PutObject\",status_class=\"3xx\"} 0\n"
      "quarlo_operations_total{operation=\"PutObject\",status_class=\"4xx\"} 0\n"
      "quarlo_operations_total{operation=\"PutObject\",status_class=\"5xx\"} 0\n";
  EXPECT_EQ(text, want);
}

TEST(RequestMetrics, NothingBeforeTheFirstRequest) {
  RequestMetrics m(kOps);
  // Without an observation not even the HELP and TYPE lines are written.
  EXPECT_EQ(encodeText(m.Collect()), "");
}

// Every family of a full scrape follows one grammar: quarlo_<subject>_<quantity>
// [_<unit>][_total] in lower-case letters and underscores, counters (and only they) ending in
// "_total", sizes in "_bytes", times in "_seconds", histograms never "_total"; labels snake case.
TEST(NamingGrammar, EveryFamilyOfAScrape) {
  // A server figure without a callback is left out of the scrape, so all eight are set here;
  // otherwise their names would escape the check.
  ServerFigures figures;
  auto one = [] { return int64_t{1}; };
  figures.connectionsOpen = figures.connectionsAccepted = figures.connectionsHeaderTimeout =
      figures.connectionsIdleTimeout = figures.connectionsNoProgressTimeout =
          figures.requestsInFlight = figures.requestsTotal = figures.tlsCertificateExpiry = one;
  auto requests = std::make_shared<RequestMetrics>(kOps);
  // The request families appear only after a first observation, so one is made before gathering.
  requests->Observe({"GetObject", 200, 1, 1, 1ms});
  Registry registry(testing::oneBucket(), figures, ProcessCollector(), requests);

  // regex_match has to cover the whole name, so digits, capitals, doubled underscores and a
  // trailing underscore all fail.
  const std::regex name("quarlo(_[a-z]+)+");
  const std::regex label("[a-z]+(_[a-z]+)*");
  size_t quarlo = 0;
  for (const Family& f : registry.Gather()) {
    if (!f.name.starts_with("quarlo_")) continue;  // process_*: the Go client's names
    ++quarlo;
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(std::regex_match(f.name, name));
    // Comparing the two conditions checks both directions: a counter without "_total" fails, and
    // so does a gauge that has it.
    EXPECT_EQ(f.name.ends_with("_total"), f.type == MetricType::Counter);
    // The unit has to come last, with only "_total" allowed after it; a name with "bytes" in the
    // middle fails.
    if (f.name.find("bytes") != std::string::npos) {
      EXPECT_TRUE(f.name.ends_with("_bytes") || f.name.ends_with("_bytes_total"));
    }
    if (f.type == MetricType::Histogram) EXPECT_TRUE(f.name.ends_with("_seconds"));
    EXPECT_FALSE(f.help.empty());
    EXPECT_EQ(f.help.back(), '.');
    for (const Sample& s : f.samples) {
      for (const auto& [k, v] : s.labels) EXPECT_TRUE(std::regex_match(k, label)) << k;
    }
  }
  // The total shows that the loop really saw every group: 1 + 8 + 4 + 9 = 22. Adding or removing a
  // quarlo_ family means changing this number.
  EXPECT_EQ(quarlo, 22u);  // build info, 8 server figures, 4 request families, 9 storage families
}

}  // namespace
}  // namespace quarlo::metrics
