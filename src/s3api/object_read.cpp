// GetObject and HeadObject: an object's bytes (whole or one range) and its headers.
#include <string>

#include "s3api/body_checks.h"
#include "s3api/conditions.h"
#include "s3api/object_common.h"
#include "s3api/range.h"
#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/standard_headers.h"
#include "storage/errors.h"
#include "storage/etag.h"
#include "util/text.h"

namespace quarlo::s3api {

namespace {

// The answer to a read whose preconditions do not all hold: true when it was written
// (304 with the object's ETag and Last-Modified, or PreconditionFailed).
bool answeredByConditions(http::ResponseWriter& w, const http::Request& r,
                          const storage::ObjectInfo& info, bool head) {
  switch (evaluateRead(requestConditions(r.headers), info.ETag, info.LastModified)) {
    case conditionOutcome::Proceed:
      return false;
    case conditionOutcome::NotModified:
      w.header().set("ETag", storage::quotedETag(info.ETag));
      w.header().set("Last-Modified", util::formatHTTPDate(info.LastModified));
      w.writeHeader(304);
      return true;
    case conditionOutcome::PreconditionFailed:
      break;
  }
  writeObjErr(w, r, errPreconditionFailed, head);
  return true;
}

// The stored checksum, for a request that asks for it with x-amz-checksum-mode.
void setRequestedChecksum(http::ResponseWriter& w, const http::Request& r,
                          const storage::ObjectInfo& info) {
  if (util::equalFold(r.headers.get("x-amz-checksum-mode"), "ENABLED")) {
    setChecksumHeader(w.header(), info.Checksum);
  }
}

}  // namespace

void Server::handleGetObject(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessRead, false);
  if (!obj) return;
  auto overrides = responseOverrides(r.rawQuery, obj->caller);
  if (!overrides) return writeError(w, r, overrides.error());
  storage::Bucket& bucket = *obj->handler->storage;
  auto opened = bucket.Open(obj->key);
  if (!opened) {
    const util::Error& e = opened.error();
    if (e.Is(storage::ErrNotFound) || e.Is(storage::ErrInvalidKey))
      return writeError(w, r, errNoSuchKey);
    return writeError(w, r, errorCode::InternalError, e.message());
  }
  const storage::ObjectInfo& info = opened->info;
  if (answeredByConditions(w, r, info, false)) return;
  setObjectHeaders(w, info);
  applyOverrides(w.header(), *overrides);

  std::uint64_t offset = 0;
  std::uint64_t length = static_cast<std::uint64_t>(info.Size);
  if (auto range = parseRange(r.headers.get("Range"), info.Size)) {
    offset = static_cast<std::uint64_t>(range->first);
    length = static_cast<std::uint64_t>(range->last - range->first + 1);
    w.header().set("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                        std::to_string(range->last) + "/" +
                                        std::to_string(info.Size));
    w.header().set("Content-Length", std::to_string(length));
    w.writeHeader(206);
  } else {
    // The checksum describes the whole object, so a range goes without it.
    setRequestedChecksum(w, r, info);
    w.header().set("Content-Length", std::to_string(length));
    w.writeHeader(200);
  }
  // Count what actually left, also when the client went away part of the way.
  const std::uint64_t before = w.bytesWritten();
  if (length > 0) (void)w.sendFile(opened->file.fd(), offset, length);
  bucket.AddRead(static_cast<std::int64_t>(w.bytesWritten() - before));
}

void Server::handleHeadObject(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessRead, true);
  if (!obj) return;
  auto overrides = responseOverrides(r.rawQuery, obj->caller);
  if (!overrides) return writeStatusOnly(w, r, overrides.error());
  auto info = obj->handler->storage->Stat(obj->key);
  if (!info) return writeStatusOnly(w, r, errNoSuchKey);
  if (answeredByConditions(w, r, *info, true)) return;
  setObjectHeaders(w, *info);
  applyOverrides(w.header(), *overrides);
  setRequestedChecksum(w, r, *info);
  w.header().set("Content-Length", std::to_string(info->Size));
  w.writeHeader(200);
}

}  // namespace quarlo::s3api
