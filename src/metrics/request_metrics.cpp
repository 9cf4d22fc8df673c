/*
 * Counts answered requests in one block of atomics per operation name and turns the blocks into
 * metric families at scrape time. The constructor fixes the names, the name index and the blocks,
 * and nothing resizes them afterwards, so Observe and Collect need no lock: the atomics are the
 * only state that changes. Observe finds a block by name and adds to it; Collect walks the blocks
 * in index order and builds labelled samples from those with a non-zero count.
 */
#include "metrics/request_metrics.h"

#include <algorithm>

namespace quarlo::metrics {
namespace {

// Indexes into the family list; the order is that of the table below.
enum RequestFamily { kRequests, kRequestBytes, kResponseBytes, kDuration, kRequestFamilies };

// Collect indexes its families with RequestFamily, so a row moved here without moving its
// enumerator puts figures under the wrong name.
constexpr FamilyInfo kRequestFamilyInfos[kRequestFamilies] = {
    {"quarlo_operations_total", MetricType::Counter,
     "Total number of S3 requests answered since start, by operation and status class."},
    {"quarlo_operation_request_bytes_total", MetricType::Counter,
     "Total request body bytes read since start, by operation."},
    {"quarlo_operation_response_bytes_total", MetricType::Counter,
     "Total response body bytes written since start, by operation."},
    {"quarlo_operation_duration_seconds", MetricType::Histogram,
     "Time from the arrival of an S3 request to the end of its handling, by operation."},
};

constexpr std::array<std::string_view, 4> kStatusClasses = {"2xx", "3xx", "4xx", "5xx"};

// The order of kStatusClasses matters: 404 gives 404 / 100 - 2 = 2, "4xx", while 101 or 600 takes
// the last slot.
size_t statusClassIndex(int status) {
  if (status < 200 || status >= 600) return kStatusClasses.size() - 1;
  return static_cast<size_t>(status / 100 - 2);
}

}  // namespace

struct RequestMetrics::PerOperation {
  std::array<std::atomic<uint64_t>, kStatusClasses.size()> requests{};
  std::atomic<uint64_t> requestBytes{0};
  std::atomic<uint64_t> responseBytes{0};
  // Not cumulative: each observation lands in the first bucket that holds it; the
  // last slot is beyond the largest bound.
  std::array<std::atomic<uint64_t>, kDurationBuckets.size() + 1> buckets{};
  std::atomic<uint64_t> durationNanos{0};
  std::atomic<uint64_t> count{0};
};

RequestMetrics::RequestMetrics(std::span<const std::string_view> operations) {
  // names_ must be complete before indexOf_ is filled, since the keys are views into its strings
  // and a later growth would leave them dangling. kOtherOperation goes last, where Observe expects
  // it.
  names_.assign(operations.begin(), operations.end());
  names_.emplace_back(kOtherOperation);
  figures_ = std::make_unique<PerOperation[]>(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) indexOf_.emplace(names_[i], i);
}

// Defined here because unique_ptr needs the complete PerOperation to delete the array.
RequestMetrics::~RequestMetrics() = default;

void RequestMetrics::Observe(const RequestObservation& o) {
  auto it = indexOf_.find(o.operation);
  PerOperation& f = figures_[it == indexOf_.end() ? names_.size() - 1 : it->second];
  constexpr auto relaxed = std::memory_order_relaxed;
  f.requests[statusClassIndex(o.status)].fetch_add(1, relaxed);
  f.requestBytes.fetch_add(o.requestBytes, relaxed);
  f.responseBytes.fetch_add(o.responseBytes, relaxed);
  const double seconds = std::chrono::duration<double>(o.duration).count();
  // Finds the first bound not below the value, so bounds are inclusive: exactly 0.005 s lands in
  // slot 0, 0.03 s in slot 3 (bound 0.05), and 75 s gives end(), slot 13.
  const auto bound = std::lower_bound(kDurationBuckets.begin(), kDurationBuckets.end(), seconds);
  f.buckets[static_cast<size_t>(bound - kDurationBuckets.begin())].fetch_add(1, relaxed);
  // A negative duration counts as 0; cast to unsigned as it is, it would add a huge number to the
  // sum.
  f.durationNanos.fetch_add(static_cast<uint64_t>(std::max<int64_t>(o.duration.count(), 0)),
                            relaxed);
  // Last, so that a scrape that sees the count sees (nearly always) the rest as well.
  f.count.fetch_add(1, relaxed);
}

std::vector<Family> RequestMetrics::Collect() const {
  std::vector<Family> families = emptyFamilies(kRequestFamilyInfos);
  constexpr auto relaxed = std::memory_order_relaxed;

  for (size_t i = 0; i < names_.size(); ++i) {
    const PerOperation& f = figures_[i];
    const uint64_t count = f.count.load(relaxed);
    if (count == 0) continue;
    const std::pair<std::string, std::string> op{"operation", names_[i]};
    auto add = [&](RequestFamily family, double value) {
      Sample s;
      s.labels.push_back(op);
      s.value = value;
      families[family].samples.push_back(std::move(s));
    };
    for (size_t c = 0; c < kStatusClasses.size(); ++c) {
      add(kRequests, static_cast<double>(f.requests[c].load(relaxed)));
      // Extends the sample that add has just pushed, so the two statements must stay together.
      families[kRequests].samples.back().labels.emplace_back("status_class", kStatusClasses[c]);
    }
    add(kRequestBytes, static_cast<double>(f.requestBytes.load(relaxed)));
    add(kResponseBytes, static_cast<double>(f.responseBytes.load(relaxed)));

    Sample h;
    h.labels.push_back(op);
    uint64_t cumulative = 0;
    // Turns the separate slots into the running totals of the text format: slots 2, 3, 0 become 2,
    // 5, 5. The slot beyond the largest bound is not read here; its observations show only in the
    // count.
    for (size_t b = 0; b < kDurationBuckets.size(); ++b) {
      cumulative += f.buckets[b].load(relaxed);
      h.histogram.buckets.emplace_back(kDurationBuckets[b], cumulative);
    }
    // The buckets and the count are read one after the other while requests go on:
    // the count never falls below the largest bucket in what the scraper sees.
    h.histogram.count = std::max(count, cumulative);
    h.histogram.sum = static_cast<double>(f.durationNanos.load(relaxed)) / 1e9;
    families[kDuration].samples.push_back(std::move(h));
  }
  return families;
}

}  // namespace quarlo::metrics
