// Signature V2, the older S3 scheme that some clients still sign with (boto3's default
// presigner, libs3, s3cmd): the base64 HMAC-SHA1, under the secret, of a string to
// sign made of the method, Content-MD5, Content-Type, the date, the x-amz-* headers and
// the canonicalized resource. It comes in two forms:
//   header: "Authorization: AWS <access key ID>:<signature>", dated by x-amz-date or
//           Date (an HTTP date) within the clock-skew window of Signature V4;
//   query:  AWSAccessKeyId, Expires (absolute, seconds since the epoch) and Signature;
//           the expiry takes the place of the date in the string to sign, and x-amz-*,
//           Content-MD5 and Content-Type query parameters stand for those headers.
// The payload is never signed: the Identity's ContentSHA256 is empty, so an upload body
// is stored as it arrives. Session tokens travel in x-amz-security-token.
// Stateless and reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/identity.h"
#include "auth/request.h"
#include "auth/verify.h"
#include "util/query.h"

namespace quarlo::auth {

// The header (and, presigned, query key) of session tokens in Signature V2.
inline constexpr std::string_view kV2SessionTokenKey = "x-amz-security-token";

// Whether an Authorization value is in the V2 scheme: it begins with "AWS ".
bool isV2Authorization(std::string_view authorization);
// Whether a decoded query carries V2 query authentication: a non-empty AWSAccessKeyId.
bool isV2Presigned(const util::Query& query);

enum class V2Form { Header, Query };

// The path exactly as sent, then, when the raw query names any of the sub-resources
// that are signed (acl, cors, delete, lifecycle, location, logging, notification,
// partNumber, policy, requestPayment, restore, tagging, torrent, uploadId, uploads,
// versionId, versioning, versions, website and the six response-* overrides), '?' and
// those parameters sorted by name (stable), joined by '&': the name, and '=' with the
// percent-decoded value ('+' kept) where the query gave one.
std::string canonicalizedResourceV2(std::string_view rawPath, std::string_view rawQuery);

// One "name:value\n" line per x-amz-* header name, lower-cased and sorted; the values
// of one name, unfolded and trimmed, joined by ','. The Query form also counts the
// query's x-amz-* parameters as headers (after the request's own values of that name).
std::string canonicalizedAmzHeaders(const RequestView& r, const util::Query& query, V2Form form);

// method, Content-MD5, Content-Type and the date, each followed by '\n', then the
// x-amz-* lines and the canonicalized resource (of the path as sent; verification also
// accepts "/<bucket>/" for a path "/<bucket>"). The date is Date, or empty when the
// request carries x-amz-date (Header form); the Expires value as sent (Query form,
// where Content-MD5 and Content-Type come from the query when the headers are absent).
std::string buildStringToSignV2(const RequestView& r, const util::Query& query, V2Form form);

// The base64 HMAC-SHA1 of `stringToSign` under `secret` (28 characters).
std::string signatureV2(std::string_view secret, std::string_view stringToSign);

// An HTTP date (IMF-fixdate and the two older forms), also with a numeric zone
// ("Tue, 27 Mar 2007 19:36:42 +0000"), as seconds since the epoch; nullopt otherwise.
std::optional<std::int64_t> parseV2Date(std::string_view s);

struct ParsedV2Authorization {
  std::string AccessKeyID;
  std::string Signature;
};
// Parses "AWS <access key ID>:<signature>" (split at the last ':'). Failure (text for
// the client): "AWS authorization header is invalid.  Expected AwsAccessKeyId:signature".
[[nodiscard]] util::Result<ParsedV2Authorization> parseV2Authorization(std::string_view value);

// Verifies a request whose Authorization header holds the V2 `authorization`. Failures,
// in the order checked: the parse failure; ErrUnknownAccessKey, or the lookup's other
// failure; ErrAccessDenied "AWS authentication requires a valid Date or x-amz-date
// header"; ErrRequestExpired (date more than 900 s from `now`); ErrSignatureMismatch.
[[nodiscard]] util::Result<Identity> verifyV2Header(const RequestView& r, const util::Query& query,
                                                    std::string_view authorization,
                                                    const CredentialLookup& lookup,
                                                    util::TimePoint now);

// Verifies a V2 presigned request. Failures, in the order checked: ErrAccessDenied
// "Query-string authentication requires the Signature, Expires and AWSAccessKeyId
// parameters"; ErrUnknownAccessKey, or the lookup's other failure; ErrAccessDenied
// "Invalid date (should be seconds since epoch): <Expires>"; ErrExpiresTooLong (an
// expiry past the clock's range, or with `maxExpiresSeconds` set, further than that plus
// the 900 s skew allowance from `now`); ErrAccessDenied "Request has expired" (`now`
// later than Expires); ErrSignatureMismatch.
[[nodiscard]] util::Result<Identity> verifyV2Presigned(const RequestView& r,
                                                       const util::Query& query,
                                                       const CredentialLookup& lookup,
                                                       util::TimePoint now,
                                                       std::int64_t maxExpiresSeconds = 0);

}  // namespace quarlo::auth
