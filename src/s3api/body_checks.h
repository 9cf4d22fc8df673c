// The integrity checks of a request body: the payload hash the client signed
// (x-amz-content-sha256 as a hex digest), Content-MD5, and one flexible checksum
// (x-amz-checksum-<algorithm> as a header, or as a field of an aws-chunked trailer
// announced by x-amz-trailer), with x-amz-sdk-checksum-algorithm or
// x-amz-checksum-algorithm naming the algorithm. Uploads are checked by storage while
// they stream (uploadChecks); request documents, read whole, by checkDocument.
//
// Pure functions over one request; the checks they build belong to that request's
// thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/identity.h"
#include "auth/upload_body.h"
#include "s3api/errors.h"
#include "storage/upload_checks.h"
#include "util/checksum.h"
#include "util/headers.h"

namespace quarlo::s3api {

// What a request says its body is.
struct bodyExpectations {
  std::string sha256;  // raw 32 bytes; empty when the payload hash is not a digest
  std::string md5;     // raw 16 bytes of Content-MD5; empty without one
  std::optional<util::ChecksumAlgorithm> algorithm;  // the flexible checksum, if any
  std::string checksum;  // its raw value from the header; empty when it comes in the trailer
};

// The expectations of a request whose signed payload hash is `contentSHA256`; without
// `checksums`, the flexible checksum headers are not the body's (CompleteMultipartUpload's
// describe the object) and are left alone.
// Errors: InvalidDigest "The Content-MD5 you specified was invalid." (not base64 of 16
// bytes); InvalidRequest for a checksum header that is not base64 of the algorithm's
// size, for two checksums, for an unknown or contradicting algorithm name, or for an
// algorithm named without a value or trailer to go with it.
std::expected<bodyExpectations, apiError> parseBodyExpectations(const util::Headers& headers,
                                                                std::string_view contentSHA256,
                                                                bool checksums = true);

// The storage checks of an upload whose body is `body`: the digests to compute beside
// the ETag, and a verify step that compares them (and the trailer's checksum) with what
// was expected. On a mismatch verify fails with a storage-neutral error and leaves the
// client's error in `rejected`: XAmzContentSHA256Mismatch, then BadDigest for
// Content-MD5, then BadDigest or MalformedTrailerError for the checksum.
// REQUIRES: `e`, `body` and `rejected` outlive the returned checks.
storage::UploadChecks uploadChecks(const bodyExpectations& e, const auth::UploadBody& body,
                                   std::optional<apiError>& rejected);

// The same verdict on a body held whole; nullopt when it passes.
std::optional<apiError> checkDocument(const bodyExpectations& e, std::string_view doc);

// The response header of a checksum: ("x-amz-checksum-crc32", base64).
void setChecksumHeader(util::Headers& h, const storage::ObjectChecksum& c);

}  // namespace quarlo::s3api
