// PutObject and DeleteObject.
#include "auth/errors.h"
#include "auth/upload_body.h"
#include "s3api/body_checks.h"
#include "s3api/conditions.h"
#include "s3api/object_common.h"
#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/standard_headers.h"
#include "storage/errors.h"
#include "storage/etag.h"

namespace quarlo::s3api {

// Stores and deletes single objects for requests that resolveObject has authorised and whose key
// form it has accepted. A PUT first settles what its headers alone can decide, so a refusal at
// that stage comes before storage is touched; only then does Put pull the body through the reader.
// Each handler returns as soon as a step fails, because the response has been written by then.
void Server::handlePutObject(http::ResponseWriter& w, http::Request& r) {
  if (refuseMissingLength(w, r)) return;
  auto obj = resolveObject(w, r, auth::AccessReadWrite, false);
  if (!obj) return;
  auto expected = parseBodyExpectations(r.headers, obj->caller.Identity.ContentSHA256);
  if (!expected) return writeError(w, r, expected.error());
  auto conditions = parseWriteConditions(r.headers);
  if (!conditions) return writeError(w, r, conditions.error());
  // aws-chunked bodies are decoded (and their chunk signatures checked) on the way
  // to storage; any other body is stored as it arrives. Either way it is stored only
  // once it passed its integrity checks and the key its conditions.
  auto body = auth::ChunkedBodyReader(obj->caller, r.body());
  // Put reports failure only as a util::Error, so the body checks and the key conditions share
  // this slot to pass back the S3 answer for a refusal.
  std::optional<apiError> rejected;
  storage::Bucket& bucket = *obj->handler->storage;
  auto put =
      bucket.Put(obj->key, *body, r.headers.get("Content-Type"), userMetaFromHeaders(r.headers),
                 uploadChecks(*expected, *body, rejected), storageCondition(*conditions, rejected),
                 standardHeadersFromRequest(r.headers));
  if (!put) {
    // Tested before the error's kind: a refusal recorded here is more exact than the error that
    // stopped Put.
    if (rejected) return writeError(w, r, *rejected);
    const util::Error& e = put.error();
    if (e.Is(auth::ErrChunkSignatureMismatch)) {
      return writeError(w, r, errorCode::SignatureDoesNotMatch, e.message());
    }
    if (e.Is(storage::ErrInvalidKey))
      return writeError(w, r, errorCode::InvalidArgument, "invalid object key");
    if (auto shape = keyShapeError(e)) return writeError(w, r, *shape);
    return writeError(w, r, errorCode::InternalError, e.message());
  }
  bucket.AddWritten(put->size);
  w.header().set("ETag", storage::quotedETag(put->info.ETag));
  setChecksumHeader(w.header(), put->info.Checksum);
  w.writeHeader(200);
}

void Server::handleDeleteObject(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessReadWrite, false);
  if (!obj) return;
  // Whatever Delete reports as a failure becomes InternalError with its text; a success carries no
  // body, hence 204.
  if (auto st = obj->handler->storage->Delete(obj->key); !st) {
    return writeError(w, r, errorCode::InternalError, st.error().message());
  }
  w.writeHeader(204);
}

}  // namespace quarlo::s3api
