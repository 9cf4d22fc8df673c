/*
 * Checks a request body against the digests its headers promise: SHA-256, MD5 and at most one
 * x-amz-checksum value. parseBodyExpectations decodes the headers to raw bytes before the body is
 * read. A body on its way to storage is then checked through the callback that uploadChecks
 * installs, and a document already in memory through checkDocument; both end in verdict, so they
 * give the same errors for the same mismatch. A checksum sent in the trailer is decoded only at
 * that point, once the body has been read.
 */
#include "s3api/body_checks.h"

#include <vector>

#include "util/base64.h"
#include "util/digest.h"
#include "util/hex.h"
#include "util/text.h"

namespace quarlo::s3api {

namespace {

const apiError kInvalidDigest{errorCode::InvalidDigest,
                              "The Content-MD5 you specified was invalid."};
const apiError kMD5Mismatch{errorCode::BadDigest,
                            "The Content-MD5 you specified did not match what we received."};
const apiError kSHA256Mismatch{
    errorCode::XAmzContentSHA256Mismatch,
    "The provided 'x-amz-content-sha256' header does not match what was computed."};
const apiError kMultipleChecksums{
    errorCode::InvalidRequest,
    "Expecting a single x-amz-checksum- header. Multiple checksum Types are not allowed."};
const apiError kBadAlgorithm{errorCode::InvalidRequest,
                             "Value for x-amz-sdk-checksum-algorithm header is invalid."};
const apiError kAlgorithmWithoutValue{
    errorCode::InvalidRequest,
    "x-amz-sdk-checksum-algorithm specified, but no corresponding x-amz-checksum-* or "
    "x-amz-trailer headers were found."};
const apiError kMalformedTrailer{
    errorCode::MalformedTrailerError,
    "The request contained trailing data that was not well-formed or did not conform to our "
    "published schema."};

// Handed to storage in place of the client's error, which the caller keeps.
const util::Error& errBodyRejected() {
  static const util::Error e = util::Error::Sentinel("request body failed its integrity check");
  return e;
}

apiError invalidChecksumValue(util::ChecksumAlgorithm a) {
  return {errorCode::InvalidRequest,
          "Value for " + util::checksumHeader(a) + " header is invalid."};
}

apiError checksumMismatch(util::ChecksumAlgorithm a) {
  return {errorCode::BadDigest, "The " + std::string(util::checksumName(a)) +
                                    " you specified did not match the calculated checksum."};
}

// The raw value of a base64 checksum of algorithm `a`.
std::optional<std::string> decodeChecksum(util::ChecksumAlgorithm a, std::string_view text) {
  auto raw = util::base64Decode(util::trimUnicodeSpace(text));
  // The length must fit the algorithm: for a 4-byte checksum, "AAAA" is valid base64 but decodes
  // to 3 bytes and is refused.
  if (!raw || raw->size() != util::checksumSize(a)) return std::nullopt;
  return raw;
}

// The checksum verdict once the value is known: `expected` from the header, or the
// trailer field of `body`.
std::optional<apiError> checkChecksum(const bodyExpectations& e, const std::string& computed,
                                      const auth::UploadBody* body) {
  if (!e.algorithm) return std::nullopt;
  std::string expected = e.checksum;
  // An algorithm with an empty checksum means the value was announced for the trailer.
  // checkDocument passes no body, so there such a request ends in kMalformedTrailer.
  if (expected.empty()) {
    const std::string* field = body ? body->trailer(util::checksumHeader(*e.algorithm)) : nullptr;
    if (field == nullptr) return kMalformedTrailer;
    auto raw = decodeChecksum(*e.algorithm, *field);
    if (!raw) return kMalformedTrailer;
    expected = std::move(*raw);
  }
  if (!util::constantTimeEqual(expected, computed)) return checksumMismatch(*e.algorithm);
  return std::nullopt;
}

// The field names an x-amz-trailer header announces, comma-separated.
std::vector<std::string_view> trailerFields(std::string_view value) {
  // Blank entries are dropped: "a, ,b" gives "a" and "b". The results are views into the header
  // text, which must outlive them.
  std::vector<std::string_view> out;
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view field = util::trimUnicodeSpace(value.substr(0, comma));
    if (!field.empty()) out.push_back(field);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

// The first mismatch decides the error, in the order SHA-256, MD5, checksum. An empty expectation
// means the client did not ask for that check, so the matching digest in `d` may then stay empty.
std::optional<apiError> verdict(const bodyExpectations& e, const storage::BodyDigests& d,
                                const auth::UploadBody* body) {
  if (!e.sha256.empty() && !util::constantTimeEqual(e.sha256, d.sha256)) return kSHA256Mismatch;
  if (!e.md5.empty() && !util::constantTimeEqual(e.md5, d.md5)) return kMD5Mismatch;
  return checkChecksum(e, d.checksum, body);
}

}  // namespace

std::expected<bodyExpectations, apiError> parseBodyExpectations(const util::Headers& headers,
                                                                std::string_view contentSHA256,
                                                                bool checksums) {
  bodyExpectations e;
  // Other values (UNSIGNED-PAYLOAD, the streaming forms, none) keep their own meaning.
  if (contentSHA256.size() == 64) {
    if (auto raw = util::hexDecode(contentSHA256)) e.sha256 = std::move(*raw);
  }
  if (headers.has("Content-MD5")) {
    auto raw = util::base64Decode(util::trimUnicodeSpace(headers.get("Content-MD5")));
    // An MD5 digest has 16 bytes. A header that is present but empty is refused too, not treated
    // as absent.
    if (!raw || raw->size() != 16) return std::unexpected(kInvalidDigest);
    e.md5 = std::move(*raw);
  }
  // Without `checksums` the algorithm stays unset, and checkChecksum then passes every body.
  if (!checksums) return e;
  for (util::ChecksumAlgorithm a : util::kChecksumAlgorithms) {
    const std::string name = util::checksumHeader(a);
    if (!headers.has(name)) continue;
    // A second checksum header is refused even when both values would be right, as
    // bodyExpectations holds a single algorithm.
    if (e.algorithm) return std::unexpected(kMultipleChecksums);
    auto raw = decodeChecksum(a, headers.get(name));
    if (!raw) return std::unexpected(invalidChecksumValue(a));
    e.algorithm = a;
    e.checksum = std::move(*raw);
  }
  for (std::string_view field : trailerFields(headers.get("x-amz-trailer"))) {
    for (util::ChecksumAlgorithm a : util::kChecksumAlgorithms) {
      // Announced names that are no checksum header are passed over. A match sets only the
      // algorithm and leaves e.checksum empty, which tells checkChecksum to look in the trailer. A
      // checksum given both as a header and as a trailer counts as two.
      if (!util::equalFold(field, util::checksumHeader(a))) continue;
      if (e.algorithm) return std::unexpected(kMultipleChecksums);
      e.algorithm = a;
    }
  }
  // Must follow both searches above, because these headers only name the algorithm and are
  // compared with what was found. Naming CRC32 beside a SHA256 value gives kBadAlgorithm; naming
  // it with no value or trailer gives kAlgorithmWithoutValue.
  for (std::string_view header : {"x-amz-sdk-checksum-algorithm", "x-amz-checksum-algorithm"}) {
    if (!headers.has(header)) continue;
    auto named = util::parseChecksumName(util::trimUnicodeSpace(headers.get(header)));
    if (!named || (e.algorithm && *e.algorithm != *named)) return std::unexpected(kBadAlgorithm);
    if (!e.algorithm) return std::unexpected(kAlgorithmWithoutValue);
  }
  return e;
}

storage::UploadChecks uploadChecks(const bodyExpectations& e, const auth::UploadBody& body,
                                   std::optional<apiError>& rejected) {
  storage::UploadChecks c;
  c.sha256 = !e.sha256.empty();
  c.checksum = e.algorithm;
  // With nothing to compare, `verify` is left unset.
  if (e.sha256.empty() && e.md5.empty() && !e.algorithm) return c;
  // Captures by reference: the expectations, the body and `rejected` must all outlive the returned
  // checks. The callback must run after the whole body has been read, since a trailer comes last.
  c.verify = [&e, &body, &rejected](const storage::BodyDigests& d) -> util::Status {
    // Storage gets only the generic failure; the S3 error to answer with is left in `rejected`,
    // which is empty again when the verdict is good.
    rejected = verdict(e, d, &body);
    if (rejected) return util::Fail(errBodyRejected());
    return {};
  };
  return c;
}

std::optional<apiError> checkDocument(const bodyExpectations& e, std::string_view doc) {
  // Computes only the digests that `e` asks for; verdict skips the others.
  storage::BodyDigests d;
  if (!e.sha256.empty()) {
    util::Digest sha(util::Digest::Kind::SHA256);
    sha.update(doc);
    d.sha256 = sha.finish();
  }
  if (!e.md5.empty()) {
    util::Digest md5(util::Digest::Kind::MD5);
    md5.update(doc);
    d.md5 = md5.finish();
  }
  if (e.algorithm) d.checksum = util::checksumOf(*e.algorithm, doc);
  return verdict(e, d, nullptr);
}

void setChecksumHeader(util::Headers& h, const storage::ObjectChecksum& c) {
  auto a = util::parseChecksumName(c.Algorithm);
  // An algorithm name that does not parse leaves both headers unset, so a type is not sent without
  // its value.
  if (!a) return;
  h.set(util::checksumHeader(*a), c.Value);
  h.set("x-amz-checksum-type", c.Type);
}

}  // namespace quarlo::s3api
