// bucketSources: the storage buckets of one S3 front end as the metrics collector sees
// them (metrics::BucketSource).
//
// Each source keeps `api` alive, so a scrape may go on using its buckets while a
// reload replaces the front end; a bucket the reload closed meanwhile fails its Usage
// and is left out of that scrape.
// Thread-safe: the sources may be used from any thread (the storage Bucket is).
#pragma once

#include <memory>

#include "metrics/bucket_source.h"
#include "s3api/server.h"

namespace quarlo::server {

metrics::BucketMap bucketSources(const std::shared_ptr<s3api::Server>& api);

}  // namespace quarlo::server
