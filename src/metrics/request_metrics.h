// RequestMetrics: what every S3 request did, by operation, since the process started.
//
// The four families, one table (request_metrics.cpp), one naming grammar shared with
// every other quarlo_* family: quarlo_<subject>_<quantity>[_<unit>][_total], where the
// subject here is "operation" (one S3 request, counted under its operation), counters
// end in "_total", sizes are "_bytes" and durations "_seconds"; names hold lower-case
// letters and underscores only:
//   quarlo_operations_total{operation,status_class}     counter    requests answered
//   quarlo_operation_request_bytes_total{operation}     counter    request body bytes read
//   quarlo_operation_response_bytes_total{operation}    counter    response body bytes
//                                                                  written
//   quarlo_operation_duration_seconds{operation}        histogram  time from arrival to the
//                                                                  handler's return
// `operation` is the S3 operation name ("GetObject", "PutObject", ...) from the list
// given at construction, or kOtherOperation for a request no operation handled (router
// replies, refused sub-resources, bucket creation and deletion) and for any name not
// in the list. `status_class` is "2xx", "3xx", "4xx" or "5xx" (a status outside 200-599
// counts as "5xx"). An operation appears in the scrape from its first request on, with
// all four status classes and every histogram bucket.
//
// Thread-safety: Observe and Collect may run concurrently from any thread; every
// figure is an atomic, so a scrape may see one request partly counted, never torn.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "metrics/exposition.h"

namespace quarlo::metrics {

inline constexpr std::string_view kOtherOperation = "Other";

// Upper bounds of the duration histogram, in seconds.
inline constexpr std::array<double, 13> kDurationBuckets = {
    0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

// One answered request.
struct RequestObservation {
  std::string_view operation;  // empty or unknown: kOtherOperation
  int status = 200;
  uint64_t requestBytes = 0;
  uint64_t responseBytes = 0;
  std::chrono::nanoseconds duration{0};
};

class RequestMetrics {
 public:
  // `operations` are the names the label may take besides kOtherOperation.
  explicit RequestMetrics(std::span<const std::string_view> operations);
  ~RequestMetrics();
  RequestMetrics(const RequestMetrics&) = delete;
  RequestMetrics& operator=(const RequestMetrics&) = delete;

  void Observe(const RequestObservation& o);

  // The four families with the figures of every operation seen so far.
  std::vector<Family> Collect() const;

 private:
  struct PerOperation;
  std::vector<std::string> names_;                        // index: as in figures_
  std::unordered_map<std::string_view, size_t> indexOf_;  // views into names_
  std::unique_ptr<PerOperation[]> figures_;
};

}  // namespace quarlo::metrics
