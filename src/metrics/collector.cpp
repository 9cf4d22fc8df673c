/*
 * Builds the storage families for one scrape in a single pass over the buckets. An enum in the
 * same order as the family table indexes both the table and the result, so samples are added by
 * position. Per-bucket samples go in during the pass while integer totals build up; the four
 * totals follow once it ends.
 */
#include "metrics/collector.h"

#include "util/text.h"

namespace quarlo::metrics {
namespace {

// Indexes into the family list; the order is that of the table in the header.
enum StoreFamily {
  kCount,
  kUsed,
  kRead,
  kWritten,
  kBucketCount,
  kBucketFree,
  kBucketUsed,
  kBucketRead,
  kBucketWritten,
  // Not a family: its value is the number of entries above and sizes the table, so it stays last.
  kStoreFamilies,
};

// A missing row would still compile and leave null name and help pointers, so each new enumerator
// needs its row at the same position.
constexpr FamilyInfo kStoreFamilyInfos[kStoreFamilies] = {
    {"quarlo_count", MetricType::Gauge, "Total number of objects across all buckets."},
    {"quarlo_used_bytes", MetricType::Gauge,
     "Total size of all objects across all buckets, in bytes."},
    {"quarlo_read_bytes_total", MetricType::Counter,
     "Total bytes read from storage and transmitted to clients since start."},
    {"quarlo_written_bytes_total", MetricType::Counter,
     "Total bytes received from clients and written to storage since start."},
    {"quarlo_bucket_count", MetricType::Gauge, "Number of objects in the bucket."},
    {"quarlo_bucket_free_bytes", MetricType::Gauge,
     "Free space of the filesystem underlying the bucket, in bytes."},
    {"quarlo_bucket_used_bytes", MetricType::Gauge,
     "Cumulative size of all objects in the bucket, in bytes."},
    {"quarlo_bucket_read_bytes_total", MetricType::Counter,
     "Bytes read from storage and transmitted to clients for this bucket since start."},
    {"quarlo_bucket_written_bytes_total", MetricType::Counter,
     "Bytes received from clients and written to storage for this bucket since start."},
};

}  // namespace

Collector::Collector(BucketsFunc buckets) : buckets_(std::move(buckets)) {}

std::vector<Family> Collector::Collect() const {
  std::vector<Family> families = emptyFamilies(kStoreFamilyInfos);

  auto add = [&](StoreFamily i, int64_t value, const std::string* bucket = nullptr) {
    Sample s;
    if (bucket != nullptr) s.labels.emplace_back("name", *bucket);
    s.value = static_cast<double>(value);
    families[i].samples.push_back(std::move(s));
  };

  // Integer totals, converted once at the end like every other figure.
  int64_t objects = 0, used = 0, read = 0, written = 0;
  // The returned map lives until the loop ends, and its pointers keep the buckets alive meanwhile.
  for (const auto& [name, bucket] : buckets_()) {
    if (!bucket || !util::validUTF8(name)) continue;
    // Asked before any sample is added, so a failing bucket leaves no partial series.
    util::Result<BucketUsage> usage = bucket->Usage();
    if (!usage) continue;
    int64_t free = bucket->FreeBytes().value_or(0);
    // Read once into locals, so the bucket's series and the totals agree even while requests move
    // the counters.
    int64_t r = bucket->ReadBytes();
    int64_t w = bucket->WrittenBytes();
    add(kBucketCount, usage->Objects, &name);
    add(kBucketFree, free, &name);
    add(kBucketUsed, usage->Bytes, &name);
    add(kBucketRead, r, &name);
    add(kBucketWritten, w, &name);
    objects += usage->Objects;
    used += usage->Bytes;
    read += r;
    written += w;
  }
  add(kCount, objects);
  add(kUsed, used);
  add(kRead, read);
  add(kWritten, written);
  return families;
}

}  // namespace quarlo::metrics
