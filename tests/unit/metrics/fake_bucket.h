// A BucketSource with fixed figures, for the metrics tests.
#pragma once

#include <memory>

#include "metrics/bucket_source.h"

namespace quarlo::metrics::testing {

struct FakeBucket : BucketSource {
  util::Result<BucketUsage> usage = BucketUsage{};
  util::Result<int64_t> free = 0;
  int64_t read = 0;
  int64_t written = 0;

  util::Result<int64_t> FreeBytes() const override { return free; }
  int64_t ReadBytes() const override { return read; }
  util::Result<BucketUsage> Usage() const override { return usage; }
  int64_t WrittenBytes() const override { return written; }
};

inline std::shared_ptr<const BucketSource> fakeBucket(int64_t objects, int64_t bytes,
                                                      int64_t free, int64_t read,
                                                      int64_t written) {
  auto b = std::make_shared<FakeBucket>();
  b->usage = BucketUsage{objects, bytes};
  b->free = free;
  b->read = read;
  b->written = written;
  return b;
}

inline std::shared_ptr<const BucketSource> failingBucket(int64_t read, int64_t written) {
  auto b = std::make_shared<FakeBucket>();
  b->usage = util::Fail(util::Error("walking bucket: no such file or directory"));
  b->read = read;
  b->written = written;
  return b;
}

// A bucket function that always returns `buckets`.
inline BucketsFunc bucketsOf(BucketMap buckets) {
  return [buckets = std::move(buckets)] { return buckets; };
}

// The bucket function of the registry and handler tests: one bucket "a".
inline BucketsFunc oneBucket() { return bucketsOf({{"a", fakeBucket(3, 10, 1000, 7, 20)}}); }

}  // namespace quarlo::metrics::testing
