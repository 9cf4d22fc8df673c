// ListObjects, ListObjectsV2 and ListObjectVersions: one page of the bucket's keys
// from one walk, as a ListBucketResult or ListVersionsResult document. With
// encoding-type=url every key, prefix, marker and delimiter is URL-encoded and the
// document ends with EncodingType; ListObjects names each object's owner, as does
// ListObjectsV2 with fetch-owner=true.
#include <algorithm>
#include <limits>

#include "s3api/list_format.h"
#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/xml.h"
#include "storage/etag.h"
#include "util/number.h"
#include "util/query.h"
#include "util/text.h"

namespace quarlo::s3api {

namespace {

constexpr std::int64_t kDefaultMaxKeys = 1000;

// The paging parameters the three listings share.
struct listParams {
  std::string_view prefix;
  std::string_view delimiter;
  std::int64_t maxKeys = kDefaultMaxKeys;
};

listParams readParams(const util::Query& q) {
  return {q.get("prefix"), q.get("delimiter"),
          util::parseSignedDecimal(q.get("max-keys")).value_or(kDefaultMaxKeys)};
}

// How a document writes its entries: the key encoding, and the owner of each object
// when it names one.
struct entryFormat {
  keyEncoding enc;
  std::optional<ownerXML> owner;
};

// Contents (or Version) elements, then the CommonPrefixes.
void appendEntries(XmlWriter& x, const storage::ListResult& page, bool versions,
                   const entryFormat& f) {
  for (const auto& o : page.Objects) {
    if (versions) {
      x.open("Version")
          .element("Key", f.enc(o.Key))
          .element("VersionId", "null")
          .elementBool("IsLatest", true);
    } else {
      x.open("Contents").element("Key", f.enc(o.Key));
    }
    x.element("LastModified", formatTime(o.LastModified))
        .element("ETag", storage::quotedETag(o.ETag))
        .element("Size", o.Size)
        .element("StorageClass", "STANDARD");
    if (f.owner) appendOwner(x, "Owner", *f.owner);
    x.close();
  }
  for (const auto& p : page.CommonPrefixes) {
    x.open("CommonPrefixes").element("Prefix", f.enc(p)).close();
  }
}

// The key a truncated page continues after, or "" when there is none to give.
std::string_view nextKey(const storage::ListResult& page) {
  if (!page.Truncated || page.Objects.empty()) return {};
  return page.Objects.back().Key;
}

}  // namespace

std::optional<Server::listingStart> Server::listCommon(http::ResponseWriter& w,
                                                      http::Request& r) {
  auto a = bucketAccess(w, r, auth::AccessRead);
  if (!a) return std::nullopt;
  auto q = util::Query::parse(r.rawQuery);
  auto enc = keyEncoding::fromQuery(q);
  if (!enc) {
    writeError(w, r, enc.error());
    return std::nullopt;
  }
  return listingStart{a->handler, std::move(q), *enc};
}

namespace {

// One page from the storage walk; on failure the InternalError is written.
std::optional<storage::ListResult> listPage(http::ResponseWriter& w, const http::Request& r,
                                            storage::Bucket& bucket, const listParams& p,
                                            std::string_view marker) {
  // max-keys has no bounds of its own; the walk takes an int, and no page can hold
  // more than INT_MAX objects anyway.
  const int max =
      static_cast<int>(std::clamp<std::int64_t>(p.maxKeys, 0, std::numeric_limits<int>::max()));
  auto page = bucket.List(p.prefix, p.delimiter, marker, max);
  if (!page) {
    writeError(w, r, errorCode::InternalError, page.error().message());
    return std::nullopt;
  }
  return std::move(*page);
}

}  // namespace

void Server::handleListObjects(http::ResponseWriter& w, http::Request& r) {
  auto start = listCommon(w, r);
  if (!start) return;
  bucketHandler* h = start->handler;
  const util::Query& q = start->query;
  const keyEncoding& enc = start->enc;
  const listParams p = readParams(q);
  const std::string& marker = q.get("marker");
  auto page = listPage(w, r, *h->storage, p, marker);
  if (!page) return;

  const std::string_view bucket = splitBucketKey(r).first;
  XmlWriter x;
  x.open("ListBucketResult", s3Namespace)
      .element("Name", bucket)
      .element("Prefix", enc(p.prefix))
      .elementOmitEmpty("Marker", enc(marker))
      .elementOmitEmpty("NextMarker", enc(nextKey(*page)))
      .element("MaxKeys", p.maxKeys)
      .elementOmitEmpty("Delimiter", enc(p.delimiter))
      .elementBool("IsTruncated", page->Truncated);
  appendEntries(x, *page, false, {enc, bucketOwner(bucket)});
  x.elementOmitEmpty("EncodingType", enc.name()).close();
  writeXML(w, 200, x.str());
}

void Server::handleListObjectsV2(http::ResponseWriter& w, http::Request& r) {
  auto start = listCommon(w, r);
  if (!start) return;
  bucketHandler* h = start->handler;
  const util::Query& q = start->query;
  const keyEncoding& enc = start->enc;
  const listParams p = readParams(q);
  const std::string& startAfter = q.get("start-after");
  const std::string& token = q.get("continuation-token");
  // The continuation token is a key (URL-encoded when the listing is): the page
  // resumes strictly after it.
  const std::string after = token.empty() ? startAfter : enc.decode(token);
  auto page = listPage(w, r, *h->storage, p, after);
  if (!page) return;

  const std::string_view bucket = splitBucketKey(r).first;
  entryFormat format{enc, std::nullopt};
  if (util::equalFold(q.get("fetch-owner"), "true")) format.owner = bucketOwner(bucket);
  XmlWriter x;
  x.open("ListBucketResult", s3Namespace)
      .element("Name", bucket)
      .element("Prefix", enc(p.prefix))
      .element("MaxKeys", p.maxKeys)
      .elementOmitEmpty("Delimiter", enc(p.delimiter))
      .elementBool("IsTruncated", page->Truncated);
  appendEntries(x, *page, false, format);
  x.elementOmitEmpty("KeyCount", static_cast<std::int64_t>(page->Objects.size()))
      .elementOmitEmpty("ContinuationToken", token)
      .elementOmitEmpty("NextContinuationToken", enc(nextKey(*page)))
      .elementOmitEmpty("StartAfter", enc(startAfter))
      .elementOmitEmpty("EncodingType", enc.name())
      .close();
  writeXML(w, 200, x.str());
}

void Server::handleListObjectVersions(http::ResponseWriter& w, http::Request& r) {
  auto start = listCommon(w, r);
  if (!start) return;
  bucketHandler* h = start->handler;
  const util::Query& q = start->query;
  const keyEncoding& enc = start->enc;
  const listParams p = readParams(q);
  const std::string& keyMarker = q.get("key-marker");
  auto page = listPage(w, r, *h->storage, p, keyMarker);
  if (!page) return;

  XmlWriter x;
  x.open("ListVersionsResult", s3Namespace)
      .element("Name", splitBucketKey(r).first)
      .element("Prefix", enc(p.prefix))
      .elementOmitEmpty("KeyMarker", enc(keyMarker))
      .element("MaxKeys", p.maxKeys)
      .elementOmitEmpty("Delimiter", enc(p.delimiter))
      .elementBool("IsTruncated", page->Truncated);
  appendEntries(x, *page, true, {enc, std::nullopt});
  x.elementOmitEmpty("EncodingType", enc.name()).close();
  writeXML(w, 200, x.str());
}

}  // namespace quarlo::s3api
