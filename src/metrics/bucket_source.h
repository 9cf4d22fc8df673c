// BucketSource: what the metrics collector asks of a bucket at each scrape.
//
// The storage Bucket provides these figures (through an adapter); tests use fakes.
// Thread-safety: implementations must allow every method to be called from a scrape
// while requests and other scrapes use the same bucket concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "util/error.h"

namespace quarlo::metrics {

struct BucketUsage {
  int64_t Objects = 0;  // number of objects
  int64_t Bytes = 0;    // their total size
};

class BucketSource {
 public:
  virtual ~BucketSource() = default;

  // Free space of the file system under the bucket, in bytes. On failure the collector
  // exports 0.
  [[nodiscard]] virtual util::Result<int64_t> FreeBytes() const = 0;
  // Object body bytes read from the bucket and sent to clients since it was opened.
  virtual int64_t ReadBytes() const = 0;
  // Object count and total size. Fails when the bucket cannot be walked (for example
  // its directory is gone, or it was closed by a reload); the collector then leaves
  // the bucket out of that scrape.
  [[nodiscard]] virtual util::Result<BucketUsage> Usage() const = 0;
  // Object body bytes received from clients and written to the bucket since it was opened.
  virtual int64_t WrittenBytes() const = 0;
};

// The buckets current at the moment of the call, by name. The pointers keep the
// buckets (and whatever owns them) alive for the duration of one scrape.
using BucketMap = std::map<std::string, std::shared_ptr<const BucketSource>>;
using BucketsFunc = std::function<BucketMap()>;

}  // namespace quarlo::metrics
