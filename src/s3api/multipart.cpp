// The multipart upload operations: create an upload, upload (or replace) parts, or copy
// them from existing objects, list uploads and parts, complete the upload into its
// object, or abort it. The staging itself is the storage bucket's; these handlers
// translate requests and errors.
#include "auth/canonical.h"
#include "auth/errors.h"
#include "auth/upload_body.h"
#include "s3api/body_checks.h"
#include "s3api/conditions.h"
#include "s3api/copy_rename.h"
#include "s3api/list_format.h"
#include "s3api/object_common.h"
#include "s3api/range.h"
#include "s3api/request_xml.h"
#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/standard_headers.h"
#include "s3api/xml.h"
#include "storage/errors.h"
#include "storage/etag.h"
#include "util/number.h"
#include "util/query.h"
#include "util/text.h"

namespace quarlo::s3api {

namespace {

const apiError kNoSuchUpload{errorCode::NoSuchUpload, "The specified upload does not exist"};
const apiError kBadCopyRange{
    errorCode::InvalidArgument,
    "The x-amz-copy-source-range value must be of the form bytes=first-last where first and "
    "last are the zero-based offsets of the first and last bytes to copy"};
const apiError kRangeNotSatisfiable{errorCode::InvalidRange,
                                    "The requested range is not satisfiable"};

// Returns a copy, because the parsed Query is a temporary that is gone after this statement.
std::string uploadIDOf(const http::Request& r) {
  return util::Query::parse(r.rawQuery).get("uploadId");
}

// The error of a multipart store operation other than a part upload.
apiError uploadError(const util::Error& e) {
  if (e.Is(storage::ErrNoSuchUpload)) return kNoSuchUpload;
  if (e.Is(storage::ErrInvalidPart)) {
    return {errorCode::InvalidPart, "one or more specified parts could not be found"};
  }
  // Errors about the form of the key get their own answer; whatever is left becomes InternalError
  // with the store's message.
  if (auto shape = keyShapeError(e)) return *shape;
  return {errorCode::InternalError, e.message()};
}

// A part number as UploadPart accepts it: a decimal integer from 1 to 10000.
std::optional<int> parsePartNumber(std::string_view s) {
  auto n = util::parseSignedInt(s);
  // Both ends are inclusive: 1 and 10000 pass, 0 and 10001 do not.
  if (!n || *n < 1 || *n > 10000) return std::nullopt;
  return static_cast<int>(*n);
}

// The error of a part upload: a body whose chunk signature failed is the client's
// signature error; everything else but an unknown upload is internal.
void writePartUploadError(http::ResponseWriter& w, const http::Request& r, const util::Error& e) {
  if (e.Is(storage::ErrNoSuchUpload)) return writeError(w, r, kNoSuchUpload);
  if (e.Is(auth::ErrChunkSignatureMismatch)) {
    return writeError(w, r, errorCode::SignatureDoesNotMatch, e.message());
  }
  writeError(w, r, errorCode::InternalError, e.message());
}

// The checksum CreateMultipartUpload asks for: x-amz-checksum-algorithm and
// x-amz-checksum-type (COMPOSITE unless the algorithm only exists whole, as CRC64NVME).
// FULL_OBJECT is for the CRCs only; COMPOSITE is not for CRC64NVME.
std::expected<storage::ObjectChecksum, apiError> uploadChecksum(const util::Headers& h) {
  const std::string& name = h.get("x-amz-checksum-algorithm");
  const std::string& type = h.get("x-amz-checksum-type");
  // With neither header the result is an empty checksum, which handleCreateMultipartUpload
  // recognises with empty() and does not echo to the client.
  if (name.empty() && type.empty()) return storage::ObjectChecksum{};
  auto alg = util::parseChecksumName(name);
  if (!alg) {
    return std::unexpected(apiError{errorCode::InvalidRequest,
                                    "Value for x-amz-checksum-algorithm header is invalid."});
  }
  // A known type is brought to upper case whatever its spelling. An unknown one is kept as sent,
  // so that it fails the test below and appears in the error message. Without a type, CRC64NVME
  // gets FULL_OBJECT and the other algorithms COMPOSITE.
  std::string wanted = util::equalFold(type, "FULL_OBJECT")         ? "FULL_OBJECT"
                       : util::equalFold(type, "COMPOSITE")         ? "COMPOSITE"
                       : !type.empty()                              ? type
                       : *alg == util::ChecksumAlgorithm::CRC64NVME ? "FULL_OBJECT"
                                                                    : "COMPOSITE";
  // An explicit type is tested against the algorithm too: CRC64NVME with COMPOSITE is refused, not
  // silently changed to FULL_OBJECT.
  const bool fits = (wanted == "FULL_OBJECT" && util::checksumCombinable(*alg)) ||
                    (wanted == "COMPOSITE" && *alg != util::ChecksumAlgorithm::CRC64NVME);
  if (!fits) {
    return std::unexpected(apiError{errorCode::InvalidRequest,
                                    "The " + wanted + " checksum type cannot be used with the " +
                                        std::string(util::checksumName(*alg)) +
                                        " checksum algorithm."});
  }
  return storage::ObjectChecksum{std::string(util::checksumName(*alg)), std::move(wanted), {}};
}

// The URL of an object as the client addressed the server (path style), for the
// Location of a completed upload; some clients take an empty one for a failure.
std::string objectLocation(const http::Request& r, std::string_view bucket, std::string_view key) {
  // A slash is escaped in the bucket but kept in the key: key "a b/c" in bucket "pics" gives
  // "/pics/a%20b/c".
  std::string path = "/" + auth::uriEncode(bucket, true) + "/" + auth::uriEncode(key, false);
  // Without a host no absolute URL can be formed, so the path alone is returned, which is still
  // not empty.
  if (r.host.empty()) return path;
  return (r.tls ? "https://" : "http://") + r.host + path;
}

// The header of a part's checksum, when it has one.
void setPartChecksumHeader(http::ResponseWriter& w, const storage::PartInfo& p) {
  if (auto alg = util::parseChecksumName(p.ChecksumAlgorithm)) {
    w.header().set(util::checksumHeader(*alg), p.Checksum);
  }
}

}  // namespace

// Opens the upload with everything the finished object will need from this request: content type,
// user metadata, standard headers and checksum choice. The reply carries the upload ID that the
// later part, complete, abort and list requests quote.
void Server::handleCreateMultipartUpload(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessReadWrite, false);
  if (!obj) return;
  // Validated before the store is called, so a refused checksum choice leaves no upload behind.
  auto checksum = uploadChecksum(r.headers);
  if (!checksum) return writeError(w, r, checksum.error());
  auto id = obj->handler->storage->CreateMultipartUpload(obj->key, r.headers.get("Content-Type"),
                                                         userMetaFromHeaders(r.headers), *checksum,
                                                         standardHeadersFromRequest(r.headers));
  if (!id) {
    if (auto shape = keyShapeError(id.error())) return writeError(w, r, *shape);
    return writeError(w, r, errorCode::InternalError, id.error().message());
  }
  // Tells the client the checksum in effect, including a type it did not send and that was filled
  // in by default.
  if (!checksum->empty()) {
    w.header().set("x-amz-checksum-algorithm", checksum->Algorithm);
    w.header().set("x-amz-checksum-type", checksum->Type);
  }
  XmlWriter x;
  x.open("InitiateMultipartUploadResult", s3Namespace)
      .element("Bucket", obj->bucket)
      .element("Key", obj->key)
      .element("UploadId", *id)
      .close();
  writeXML(w, 200, x.str());
}

// Streams one part into the store. Length, access, part number and declared digests are all
// checked before the body is handed over, so these refusals store nothing.
void Server::handleUploadPart(http::ResponseWriter& w, http::Request& r) {
  if (refuseMissingLength(w, r)) return;
  auto obj = resolveObject(w, r, auth::AccessReadWrite, false);
  if (!obj) return;
  const util::Query q = util::Query::parse(r.rawQuery);
  auto partNumber = parsePartNumber(q.get("partNumber"));
  if (!partNumber) return writeError(w, r, errorCode::InvalidArgument, "invalid partNumber");
  auto expected = parseBodyExpectations(r.headers, obj->caller.Identity.ContentSHA256);
  if (!expected) return writeError(w, r, expected.error());
  // The store reads through this wrapper, so a chunk signature failure comes back as an error of
  // WritePart and is sorted out by writePartUploadError.
  auto body = auth::ChunkedBodyReader(obj->caller, r.body());
  // Filled in by the check passed to WritePart when it refuses the body. It has to outlive that
  // call.
  std::optional<apiError> rejected;
  auto part = obj->handler->storage->WritePart(q.get("uploadId"), *partNumber, *body,
                                               uploadChecks(*expected, *body, rejected));
  if (!part) {
    // Looked at first: when the check refused the body, its S3 error says more than the store's
    // own error.
    if (rejected) return writeError(w, r, *rejected);
    return writePartUploadError(w, r, part.error());
  }
  // Counted only after the part is stored, with the size the store reports.
  obj->handler->storage->AddWritten(part->Size);
  w.header().set("ETag", storage::quotedETag(part->ETag));
  setPartChecksumHeader(w, *part);
  w.writeHeader(200);
}

// Creates a part from an existing object, or from a byte range of it. The range's syntax is
// checked up front, but its bounds and the copy conditions depend on the source, so they are
// decided in a callback that CopyPart runs with the source's information.
void Server::handleUploadPartCopy(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessReadWrite, false);
  if (!obj) return;
  const util::Query q = util::Query::parse(r.rawQuery);
  auto partNumber = parsePartNumber(q.get("partNumber"));
  if (!partNumber) return writeError(w, r, errorCode::InvalidArgument, "invalid partNumber");
  auto source = resolveCopySource(w, r, *obj);
  if (!source) return;
  std::optional<byteRange> range;
  // An absent or empty header leaves range unset, which means the whole source object.
  if (const std::string& text = r.headers.get("x-amz-copy-source-range"); !text.empty()) {
    range = parseCopySourceRange(text);
    if (!range) return writeError(w, r, kBadCopyRange);
  }
  const readConditions conditions = copySourceConditions(r.headers);
  std::optional<apiError> rejected;
  // Chooses the bytes to copy, or refuses. Conditions are tested before the range, so a source
  // that fails both is reported as a failed precondition. The last offset must lie inside the
  // object: for a size of 5, last may be 4 but not 5, and an empty source satisfies no range.
  auto select = [&](const storage::ObjectInfo& s) -> util::Result<storage::ByteSpan> {
    if (!copySourceMeets(conditions, s))
      rejected = errPreconditionFailed;
    else if (range && range->last >= s.Size)
      rejected = kRangeNotSatisfiable;
    // The returned error only stops the copy; the S3 code for the client travels in `rejected`.
    if (rejected) return util::Fail(util::Error(rejected->Message));
    if (!range) return storage::ByteSpan{0, s.Size};
    // Both offsets are inclusive, hence the added one: bytes=2-4 becomes offset 2, length 3.
    return storage::ByteSpan{range->first, range->last - range->first + 1};
  };
  auto part = obj->handler->storage->CopyPart(q.get("uploadId"), *partNumber, *source->bucket,
                                              source->key, select);
  if (!part) {
    if (rejected) return writeError(w, r, *rejected);
    // Not found here means the source object; an unknown upload has its own error and is handled
    // by writePartUploadError.
    if (part.error().Is(storage::ErrNotFound)) return writeError(w, r, errNoSuchKey);
    return writePartUploadError(w, r, part.error());
  }
  obj->handler->storage->AddWritten(part->Size);
  setPartChecksumHeader(w, *part);
  XmlWriter x;
  x.open("CopyPartResult", s3Namespace)
      .element("ETag", storage::quotedETag(part->ETag))
      .element("LastModified", formatTime(part->LastModified));
  // The element is named after the algorithm: CRC32 gives ChecksumCRC32.
  if (!part->Checksum.empty()) x.element("Checksum" + part->ChecksumAlgorithm, part->Checksum);
  x.close();
  writeXML(w, 200, x.str());
}

// Joins the listed parts into the object. Headers and document are validated in full before the
// store is called, so a malformed request leaves the upload as it was and the client can send it
// again.
void Server::handleCompleteMultipartUpload(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessReadWrite, false);
  if (!obj) return;
  // The checksum headers of a completion describe the object, not this document.
  auto expected =
      parseBodyExpectations(r.headers, obj->caller.Identity.ContentSHA256, /*checksums=*/false);
  if (!expected) return writeError(w, r, expected.error());
  auto conditions = parseWriteConditions(r.headers);
  if (!conditions) return writeError(w, r, conditions.error());
  auto doc = readRequestDocument(w, r);
  if (!doc) return;
  if (auto bad = checkDocument(*expected, *doc)) return writeError(w, r, *bad);
  auto parts = parseCompleteMultipartUpload(*doc);
  if (!parts) return writeError(w, r, errMalformedXML);
  // A well-formed document without parts gets past the parser, so it is refused here with a
  // message of its own.
  if (parts->empty())
    return writeError(w, r, errorCode::MalformedXML, "at least one Part is required");
  // Set by the write condition while the store completes the upload; as with part uploads, it
  // takes precedence over the store's error.
  std::optional<apiError> rejected;
  auto info = obj->handler->storage->CompleteMultipartUpload(
      uploadIDOf(r), *parts, storageCondition(*conditions, rejected));
  if (!info) {
    if (rejected) return writeError(w, r, *rejected);
    return writeError(w, r, uploadError(info.error()));
  }
  XmlWriter x;
  x.open("CompleteMultipartUploadResult", s3Namespace)
      .element("Location", objectLocation(r, obj->bucket, info->Key))
      .element("Bucket", obj->bucket)
      .element("Key", info->Key)
      .element("ETag", storage::quotedETag(info->ETag));
  // Written only when the object has a checksum; the type tells the client whether it covers the
  // whole object or is composed from the parts.
  if (!info->Checksum.empty()) {
    x.element("Checksum" + info->Checksum.Algorithm, info->Checksum.Value)
        .element("ChecksumType", info->Checksum.Type);
  }
  x.close();
  writeXML(w, 200, x.str());
}

void Server::handleAbortMultipartUpload(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessReadWrite, false);
  if (!obj) return;
  if (auto st = obj->handler->storage->AbortMultipartUpload(uploadIDOf(r)); !st) {
    return writeError(w, r, uploadError(st.error()));
  }
  // Success has no document, so the answer is 204.
  w.writeHeader(204);
}

// Lists the uploaded parts in a single document. Read access is enough, unlike for the other
// upload operations here.
void Server::handleListParts(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessRead, false);
  if (!obj) return;
  const util::Query q = util::Query::parse(r.rawQuery);
  // An invalid encoding-type is refused before the store is asked. The encoding applies to the key
  // alone; bucket and upload ID are written as they are.
  auto enc = keyEncoding::fromQuery(q);
  if (!enc) return writeError(w, r, enc.error());
  const std::string& uploadID = q.get("uploadId");
  auto listed = obj->handler->storage->ListParts(uploadID);
  if (!listed) return writeError(w, r, uploadError(listed.error()));
  XmlWriter x;
  // MaxParts equals the highest part number that parsePartNumber accepts, so one page has room for
  // every number and IsTruncated is always false.
  x.open("ListPartsResult", s3Namespace)
      .element("Bucket", obj->bucket)
      .element("Key", (*enc)(listed->Key))
      .element("UploadId", uploadID)
      .element("MaxParts", std::int64_t{10000})
      .elementBool("IsTruncated", false);
  for (const storage::PartInfo& p : listed->Parts) {
    x.open("Part")
        .element("PartNumber", std::int64_t{p.PartNumber})
        .element("LastModified", formatTime(p.LastModified))
        .element("ETag", storage::quotedETag(p.ETag))
        .element("Size", p.Size);
    if (!p.Checksum.empty()) x.element("Checksum" + p.ChecksumAlgorithm, p.Checksum);
    x.close();
  }
  // The checksum chosen when the upload was created, as opposed to the values of the single parts
  // above.
  if (!listed->Checksum.empty()) {
    x.element("ChecksumAlgorithm", listed->Checksum.Algorithm)
        .element("ChecksumType", listed->Checksum.Type);
  }
  // Without URL encoding name() is empty and the element is left out.
  x.elementOmitEmpty("EncodingType", enc->name()).close();
  writeXML(w, 200, x.str());
}

}  // namespace quarlo::s3api
