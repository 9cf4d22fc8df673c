// ListMultipartUploads: one page of the bucket's uploads in progress, read from the
// staging area, as a ListMultipartUploadsResult document. Readable by whoever may list
// the bucket's objects.
#include <algorithm>

#include "s3api/list_format.h"
#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/xml.h"
#include "util/number.h"
#include "util/query.h"

namespace quarlo::s3api {

namespace {

// S3 returns at most 1000 uploads a page. A value that is no integer means the default,
// as max-keys does for the object listings.
constexpr std::int64_t kMaxUploads = 1000;

std::int64_t effectiveMaxUploads(std::string_view v) {
  return std::clamp<std::int64_t>(util::parseSignedDecimal(v).value_or(kMaxUploads), 0,
                                  kMaxUploads);
}

}  // namespace

void Server::handleListMultipartUploads(http::ResponseWriter& w, http::Request& r) {
  auto start = listCommon(w, r);
  if (!start) return;
  bucketHandler* h = start->handler;
  const util::Query& q = start->query;
  const keyEncoding& enc = start->enc;
  const std::int64_t max = effectiveMaxUploads(q.get("max-uploads"));
  const storage::UploadQuery uq{q.get("prefix"), q.get("delimiter"), q.get("key-marker"),
                                q.get("upload-id-marker"), static_cast<int>(max)};
  auto page = h->storage->ListMultipartUploads(uq);
  if (!page) return writeError(w, r, errorCode::InternalError, page.error().message());

  const std::string_view bucket = splitBucketKey(r).first;
  const ownerXML owner = bucketOwner(bucket);
  XmlWriter x;
  x.open("ListMultipartUploadsResult", s3Namespace)
      .element("Bucket", bucket)
      .element("KeyMarker", enc(uq.KeyMarker))
      .element("UploadIdMarker", uq.UploadIDMarker)
      .elementOmitEmpty("NextKeyMarker", enc(page->NextKeyMarker))
      .elementOmitEmpty("NextUploadIdMarker", page->NextUploadIDMarker)
      .elementOmitEmpty("Delimiter", enc(uq.Delimiter))
      .element("Prefix", enc(uq.Prefix))
      .element("MaxUploads", max)
      .elementBool("IsTruncated", page->Truncated);
  for (const storage::UploadInfo& u : page->Uploads) {
    x.open("Upload").element("Key", enc(u.Key)).element("UploadId", u.UploadID);
    appendOwner(x, "Initiator", owner);
    appendOwner(x, "Owner", owner);
    x.element("StorageClass", "STANDARD").element("Initiated", formatTime(u.Initiated));
    if (!u.Checksum.empty()) {
      x.element("ChecksumAlgorithm", u.Checksum.Algorithm).element("ChecksumType", u.Checksum.Type);
    }
    x.close();
  }
  for (const std::string& p : page->CommonPrefixes) {
    x.open("CommonPrefixes").element("Prefix", enc(p)).close();
  }
  x.elementOmitEmpty("EncodingType", enc.name()).close();
  writeXML(w, 200, x.str());
}

}  // namespace quarlo::s3api
