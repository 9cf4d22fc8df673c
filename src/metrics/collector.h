// Collector: the storage figures of the current buckets, gathered anew at each scrape.
//
// The nine metrics, one list (per-bucket series carry the one label `name`):
//   quarlo_count                       gauge    objects across all buckets
//   quarlo_used_bytes                  gauge    bytes of all objects
//   quarlo_read_bytes_total            counter  bytes read and sent to clients
//   quarlo_written_bytes_total         counter  bytes received and written
//   quarlo_bucket_count                gauge    objects in the bucket
//   quarlo_bucket_free_bytes           gauge    free space under the bucket
//   quarlo_bucket_used_bytes           gauge    bytes of the bucket's objects
//   quarlo_bucket_read_bytes_total     counter  bytes read from the bucket
//   quarlo_bucket_written_bytes_total  counter  bytes written to the bucket
// The four totals are always present (0 without buckets). A bucket whose Usage fails,
// or whose name is not valid UTF-8 (it cannot be a label value), is left out of that
// scrape entirely: no series and nothing added to the totals. The counters restart at 0
// whenever the buckets are opened anew (start, reload).
//
// Thread-safe: Collect keeps no state between calls and may run concurrently, provided
// the BucketsFunc may.
#pragma once

#include <vector>

#include "metrics/bucket_source.h"
#include "metrics/exposition.h"

namespace quarlo::metrics {

class Collector {
 public:
  explicit Collector(BucketsFunc buckets);

  // Calls the bucket function once and returns the nine families (per-bucket families
  // are empty when no bucket qualifies).
  std::vector<Family> Collect() const;

 private:
  BucketsFunc buckets_;
};

}  // namespace quarlo::metrics
