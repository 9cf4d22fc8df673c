// CopyObject and RenameObject: both work within the bucket of the request path.
#include "s3api/copy_rename.h"

#include "s3api/conditions.h"
#include "s3api/object_common.h"
#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/xml.h"
#include "storage/errors.h"
#include "storage/etag.h"
#include "storage/key.h"
#include "util/query.h"

namespace quarlo::s3api {

std::string parseCopySource(std::string_view value) {
  if (value.starts_with('/')) value.remove_prefix(1);
  value = value.substr(0, value.find('?'));
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos) return {};
  return util::urlDecode(value.substr(slash + 1));
}

void Server::handleCopyObject(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessReadWrite, false);
  if (!obj) return;
  // The source is always a key of this bucket, whatever bucket the header names.
  const std::string src = parseCopySource(r.headers.get("x-amz-copy-source"));
  if (src.empty()) return writeError(w, r, errorCode::InvalidArgument, "invalid x-amz-copy-source");
  if (const util::Error* e = storage::refusedKeyForm(src)) {
    return writeError(w, r, errorCode::InvalidArgument, e->message());
  }
  const bool replace = r.headers.get("x-amz-metadata-directive") == "REPLACE";
  storage::Bucket& bucket = *obj->handler->storage;
  // Every precondition on the source that does not hold fails the copy, a would-be
  // "not modified" included.
  const readConditions conditions = copySourceConditions(r.headers);
  bool sourceRejected = false;
  auto sourceCondition = [&](const storage::ObjectInfo& source) -> util::Status {
    if (evaluateRead(conditions, source.ETag, source.LastModified) == conditionOutcome::Proceed) {
      return {};
    }
    sourceRejected = true;
    return util::Fail(util::Error("copy source precondition did not hold"));
  };
  auto copied = bucket.Copy(src, obj->key, r.headers.get("Content-Type"),
                            userMetaFromHeaders(r.headers), replace, sourceCondition);
  if (!copied) {
    if (sourceRejected) return writeError(w, r, errPreconditionFailed);
    if (copied.error().Is(storage::ErrNotFound)) return writeError(w, r, errNoSuchKey);
    if (auto shape = keyShapeError(copied.error())) return writeError(w, r, *shape);
    return writeError(w, r, errorCode::InternalError, copied.error().message());
  }
  bucket.AddWritten(copied->Size);
  XmlWriter x;
  x.open("CopyObjectResult", s3Namespace)
      .element("ETag", storage::quotedETag(copied->ETag))
      .element("LastModified", formatTime(copied->LastModified));
  if (!copied->Checksum.empty()) {
    x.element("Checksum" + copied->Checksum.Algorithm, copied->Checksum.Value)
        .element("ChecksumType", copied->Checksum.Type);
  }
  x.close();
  writeXML(w, 200, x.str());
}

void Server::handleRenameObject(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessReadWrite, false);
  if (!obj) return;
  // Used as sent: no bucket part and no percent-decoding.
  std::string_view src = r.headers.get("x-amz-rename-source");
  if (src.starts_with('/')) src.remove_prefix(1);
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
    if (st.error().Is(storage::ErrNotFound)) return writeError(w, r, errNoSuchKey);
    if (auto shape = keyShapeError(st.error())) return writeError(w, r, *shape);
    return writeError(w, r, errorCode::InternalError, st.error().message());
  }
  w.writeHeader(200);
}

}  // namespace quarlo::s3api
