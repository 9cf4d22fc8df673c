// CopyObject, from an object of the request's bucket or of one open to unsigned
// reading, and RenameObject, within the bucket of the request path.
#include "s3api/copy_rename.h"

#include "s3api/conditions.h"
#include "s3api/object_common.h"
#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/standard_headers.h"
#include "s3api/xml.h"
#include "storage/errors.h"
#include "storage/etag.h"
#include "storage/key.h"
#include "util/query.h"

namespace quarlo::s3api {

// "/photos/a%20b.txt?x=1" gives bucket "photos" and key "a b.txt". The cuts at "?" and "/" come
// before decoding, so an escaped %3F stays part of the key and an escaped %2F does not end the
// bucket.
std::optional<copySourceName> parseCopySource(std::string_view value) {
  if (value.starts_with('/')) value.remove_prefix(1);
  value = value.substr(0, value.find('?'));
  const size_t slash = value.find('/');
  // Refuses "photos", which has no slash, and "photos/", whose key would be empty.
  if (slash == std::string_view::npos || slash + 1 == value.size()) return std::nullopt;
  return copySourceName{util::urlDecode(value.substr(0, slash)),
                        util::urlDecode(value.substr(slash + 1))};
}

bool copySourceMeets(const readConditions& c, const storage::ObjectInfo& source) {
  return evaluateRead(c, source.ETag, source.LastModified) == conditionOutcome::Proceed;
}

// On nullopt the error reply has already been written, so the caller must just return. The result
// carries a plain pointer to storage that the bucket's handler goes on owning.
std::optional<copySource> Server::resolveCopySource(http::ResponseWriter& w, const http::Request& r,
                                                    const resolvedObject& dst) {
  auto name = parseCopySource(r.headers.get("x-amz-copy-source"));
  if (!name) {
    writeError(w, r, errorCode::InvalidArgument, "invalid x-amz-copy-source");
    return std::nullopt;
  }
  // Checked before the bucket is looked up, so a refused key form answers InvalidArgument even
  // when the bucket does not exist.
  if (const util::Error* e = storage::refusedKeyForm(name->key)) {
    writeError(w, r, errorCode::InvalidArgument, e->message());
    return std::nullopt;
  }
  bucketHandler* h = findBucket(name->bucket);
  if (h == nullptr) {
    writeError(w, r, errNoSuchBucket);
    return std::nullopt;
  }
  // The caller was authenticated for the destination's bucket, and its key (or session)
  // belongs to that bucket alone; any other bucket it may read only as everyone may.
  if (h != dst.handler && !h->auth->AnonymousReadAllowed()) {
    writeError(w, r, errAccessDenied);
    return std::nullopt;
  }
  return copySource{h->storage.get(), std::move(name->key)};
}

// Resolves the destination first, because resolveCopySource needs its handler to tell a copy
// within the bucket from one across buckets. Each of the two steps answers its own errors.
void Server::handleCopyObject(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessReadWrite, false);
  if (!obj) return;
  auto source = resolveCopySource(w, r, *obj);
  if (!source) return;
  // Only the exact value "REPLACE" counts; any other value, or none, leaves `replace` false.
  const bool replace = r.headers.get("x-amz-metadata-directive") == "REPLACE";
  storage::Bucket& bucket = *obj->handler->storage;
  const readConditions conditions = copySourceConditions(r.headers);
  // Set by the condition below, to tell its refusal from a failure of storage itself.
  bool sourceRejected = false;
  auto sourceCondition = [&](const storage::ObjectInfo& s) -> util::Status {
    if (copySourceMeets(conditions, s)) return {};
    sourceRejected = true;
    return util::Fail(util::Error("copy source precondition did not hold"));
  };
  auto copied = bucket.Copy(*source->bucket, source->key, obj->key, r.headers.get("Content-Type"),
                            userMetaFromHeaders(r.headers), replace, sourceCondition,
                            standardHeadersFromRequest(r.headers));
  if (!copied) {
    // Tested first: the condition's error is a bare one made on the spot, and without the flag it
    // could end as InternalError below.
    if (sourceRejected) return writeError(w, r, errPreconditionFailed);
    if (copied.error().Is(storage::ErrNotFound)) return writeError(w, r, errNoSuchKey);
    if (auto shape = keyShapeError(copied.error())) return writeError(w, r, *shape);
    return writeError(w, r, errorCode::InternalError, copied.error().message());
  }
  // Counted only after the copy succeeded, with the size of the object written.
  bucket.AddWritten(copied->Size);
  XmlWriter x;
  x.open("CopyObjectResult", s3Namespace)
      .element("ETag", storage::quotedETag(copied->ETag))
      .element("LastModified", formatTime(copied->LastModified));
  // A copy without a checksum leaves out both elements. The first one's name is "Checksum"
  // followed by the algorithm's name.
  if (!copied->Checksum.empty()) {
    x.element("Checksum" + copied->Checksum.Algorithm, copied->Checksum.Value)
        .element("ChecksumType", copied->Checksum.Type);
  }
  x.close();
  writeXML(w, 200, x.str());
}

// Source and destination share one bucket, so the access check made for the destination covers
// both keys and no second bucket is looked up.
void Server::handleRenameObject(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessReadWrite, false);
  if (!obj) return;
  // Used as sent: no bucket part and no percent-decoding.
  std::string_view src = r.headers.get("x-amz-rename-source");
  // Drops one slash only: "/a/b" names the key "a/b", and "//a" names "/a".
  if (src.starts_with('/')) src.remove_prefix(1);
  // Catches an absent header as well as one that is just "/".
  if (src.empty())
    return writeError(w, r, errorCode::InvalidArgument, "x-amz-rename-source is required");
  if (const util::Error* e = storage::refusedKeyForm(src)) {
    return writeError(w, r, errorCode::InvalidArgument, e->message());
  }
  storage::Bucket& bucket = *obj->handler->storage;
  if (r.headers.get("x-amz-if-none-match") == "*" && bucket.Exists(obj->key)) {
    return writeError(w, r, errorCode::PreconditionFailed, "destination key already exists");
  }
  if (auto st = bucket.Rename(src, obj->key); !st) {
    // Known storage errors become the client's errors; whatever is left is answered as
    // InternalError with storage's message.
    if (st.error().Is(storage::ErrNotFound)) return writeError(w, r, errNoSuchKey);
    if (auto shape = keyShapeError(st.error())) return writeError(w, r, *shape);
    return writeError(w, r, errorCode::InternalError, st.error().message());
  }
  // Success is the bare status, with no XML result as a copy has.
  w.writeHeader(200);
}

}  // namespace quarlo::s3api
