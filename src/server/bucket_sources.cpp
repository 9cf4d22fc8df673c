/*
 * Wraps each storage bucket of a front end in an adapter that metrics code can query, keyed by
 * bucket name. The adapters forward their calls to the bucket and share ownership of the front
 * end, because the bucket pointer they hold is a plain one.
 */
#include "server/bucket_sources.h"

namespace quarlo::server {
namespace {

class bucketSource : public metrics::BucketSource {
 public:
  bucketSource(std::shared_ptr<s3api::Server> owner, const storage::Bucket* bucket)
      : owner_(std::move(owner)), bucket_(bucket) {}

  // Interface metrics::BucketSource
  util::Result<int64_t> FreeBytes() const override { return bucket_->FreeBytes(); }
  int64_t ReadBytes() const override { return bucket_->ReadBytes(); }
  util::Result<metrics::BucketUsage> Usage() const override {
    auto u = bucket_->Usage();
    // A failed reading is passed on as an error, not reported as zero usage.
    if (!u) return util::Fail(u.error());
    return metrics::BucketUsage{u->Objects, u->Bytes};
  }
  int64_t WrittenBytes() const override { return bucket_->WrittenBytes(); }

 private:
  std::shared_ptr<s3api::Server> owner_;  // keeps bucket_ alive
  const storage::Bucket* bucket_;
};

}  // namespace

metrics::BucketMap bucketSources(const std::shared_ptr<s3api::Server>& api) {
  metrics::BucketMap out;
  if (!api) return out;
  for (const auto& [name, bucket] : api->Buckets()) {
    out.emplace(name, std::make_shared<bucketSource>(api, bucket));
  }
  return out;
}

}  // namespace quarlo::server
