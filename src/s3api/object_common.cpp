#include "s3api/object_common.h"

#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/standard_headers.h"
#include "storage/errors.h"
#include "storage/etag.h"
#include "storage/key.h"
#include "util/text.h"

namespace quarlo::s3api {

namespace {

// Must stay lower-case, since it is compared with lower-cased header names.
constexpr std::string_view kMetaPrefix = "x-amz-meta-";

}  // namespace

const apiError errNoSuchKey{errorCode::NoSuchKey, "The specified key does not exist"};

bool refuseMissingLength(http::ResponseWriter& w, const http::Request& r) {
  if (!r.lengthMissing) return false;
  // Set before writeError, which sends the reply.
  w.header().set("Connection", "close");
  writeError(w, r, errorCode::MissingContentLength,
             "You must provide the Content-Length HTTP header.");
  return true;
}

void writeObjErr(http::ResponseWriter& w, const http::Request& r, const apiError& e, bool head) {
  // A reply to HEAD must not carry a body.
  if (head) return writeStatusOnly(w, r, e);
  writeError(w, r, e);
}

void setObjectHeaders(http::ResponseWriter& w, const storage::ObjectInfo& info) {
  util::Headers& h = w.header();
  h.set("ETag", storage::quotedETag(info.ETag));
  h.set("Last-Modified", util::formatHTTPDate(info.LastModified));
  h.set("Content-Type", info.ContentType.empty() ? "application/octet-stream" : info.ContentType);
  // Sent exactly as stored (lower case), as S3 does: clients hand the name back to
  // their callers as it arrives, so "X-Amz-Meta-Color" would read back as "Color".
  for (const auto& [name, value] : info.UserMetadata) {
    h.set(std::string(kMetaPrefix) + name, value);
  }
  setStandardHeaders(h, info.Headers);
  h.set("Accept-Ranges", "bytes");
}

std::optional<apiError> keyShapeError(const util::Error& e) {
  if (e.Is(storage::ErrKeyConflict)) return apiError{errorCode::PathConflict, e.message()};
  if (e.Is(storage::ErrFolderContent) || e.Is(storage::ErrFolderRename)) {
    return apiError{errorCode::InvalidArgument, e.message()};
  }
  return std::nullopt;
}

storage::MetaMap userMetaFromHeaders(const util::Headers& headers) {
  storage::MetaMap meta;
  for (const auto& [name, value] : headers.fields()) {
    // Lower-casing comes first, so "X-Amz-Meta-Color" and "x-amz-meta-color" count as the same
    // header; emplace then leaves the existing entry alone.
    std::string lower = util::toLowerASCII(name);
    if (lower.size() < kMetaPrefix.size() ||
        lower.compare(0, kMetaPrefix.size(), kMetaPrefix) != 0) {
      continue;
    }
    // The first value of a header given twice wins.
    meta.emplace(lower.substr(kMetaPrefix.size()), value);
  }
  return meta;
}

std::optional<resolvedObject> Server::resolveObject(http::ResponseWriter& w, const http::Request& r,
                                                    auth::Access need, bool head) {
  // Access is decided before the key is looked at, so a refused caller learns nothing about the
  // key's form.
  auto a = authorizeBucket(r, need);
  if (!a) {
    writeObjErr(w, r, a.error(), head);
    return std::nullopt;
  }
  auto [bucket, key] = splitBucketKey(r);
  // The router sends "/bucket/" to the bucket routes, so no client reaches this; an
  // empty key would name the bucket directory itself.
  if (key.empty()) {
    writeObjErr(w, r, apiError{errorCode::InvalidRequest, "object key is required"}, head);
    return std::nullopt;
  }
  if (const util::Error* e = storage::refusedKeyForm(key)) {
    writeObjErr(w, r, apiError{errorCode::InvalidArgument, e->message()}, head);
    return std::nullopt;
  }
  // Bucket and key are copied into strings of their own, so the result does not lean on the
  // request's text.
  return resolvedObject{std::string(bucket), std::string(key), a->handler, std::move(a->caller)};
}

}  // namespace quarlo::s3api
