// The canonical forms of Signature V4: the canonical request and its pieces, the
// string to sign, the signing key and the request signature. A signature verifies only
// if these rebuild byte for byte the text the client signed, so every encoding,
// ordering and trimming rule here is part of the wire contract.
// Pure functions without state; safe on any number of threads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/request.h"
#include "util/digest.h"
#include "util/query.h"

namespace quarlo::auth {

inline constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// Lower-case hex SHA-256 of the empty string.
inline constexpr std::string_view kEmptySHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The 32-byte key of `deriveSigningKey`.
using SigningKey = util::Sha256Sum;
// HMAC-SHA256 as the canonical forms use it: util's, under its name here.
using util::hmacSHA256;

// Six lines joined by '\n': method, canonical URI, canonical query of `query` (the
// request's decoded query), canonical header block, the signed-header names in the
// client's order and spelling joined by ';', and `payloadHash` ("UNSIGNED-PAYLOAD"
// when empty).
std::string buildCanonicalRequest(const RequestView& r, const util::Query& query,
                                  std::span<const std::string> signedHeaders,
                                  std::string_view payloadHash);
// The same with the payload line fixed to "UNSIGNED-PAYLOAD" (presigned URLs).
std::string buildCanonicalRequestPresigned(const RequestView& r, const util::Query& query,
                                           std::span<const std::string> signedHeaders);

// The path decoded once per '/'-separated segment (a malformed escape leaves its
// segment undecoded) and encoded once with `uriEncode` ('/' kept); "" gives "/".
std::string canonicalURI(std::string_view rawPath);
// Copies A-Z a-z 0-9 - . _ ~ (and '/' unless encodeSlash); every other byte as %XX
// with upper-case hex digits.
std::string uriEncode(std::string_view s, bool encodeSlash);
void appendURIEncoded(std::string& out, std::string_view s, bool encodeSlash);
// key=value pairs sorted by decoded key, then by decoded value, each part encoded with
// '/' encoded, joined by '&'; the key "X-Amz-Signature" is left out.
std::string canonicalQuery(const util::Query& query);
// One line per signed name, sorted by the names as sent (before lower-casing):
// lower-cased name, ':', `headerValue`, '\n'.
std::string canonicalHeaders(const RequestView& r, std::span<const std::string> signedHeaders);
// "host": the request's host. Otherwise every value of the header (any letter case)
// in arrival order, each trimmed and blank-collapsed, joined by ','; "" when absent.
std::string headerValue(const RequestView& r, std::string_view name);
// Each run of spaces and tabs becomes one space; each byte that is not part of valid
// UTF-8 becomes U+FFFD.
std::string collapseSpaces(std::string_view s);

// The four leading parts of a credential "<key>/<date>/<region>/<service>/<any>".
struct CredentialParts {
  std::string AccessKeyID, Date, Region, Service;
};
// Splits a credential at every '/'; nullopt unless there are exactly five parts (the
// fifth is not examined).
std::optional<CredentialParts> splitCredential(std::string_view credential);

// `s` split at every `sep`: n separators give n + 1 pieces ("" gives one empty piece).
std::vector<std::string_view> splitAll(std::string_view s, char sep);
// A signed-header list split at every ';', names as written ("" gives one empty name).
std::vector<std::string> splitSignedHeaders(std::string_view list);

// "<date>/<region>/<service>/aws4_request".
std::string credentialScope(std::string_view date, std::string_view region,
                            std::string_view service);
// "AWS4-HMAC-SHA256", the date as sent, the scope and the hex SHA-256 of the canonical
// request, joined by '\n'.
std::string buildStringToSign(std::string_view amzDate, std::string_view scope,
                              std::string_view canonicalRequest);
// HMAC chain from "AWS4"+secret over date, region, service and "aws4_request".
SigningKey deriveSigningKey(std::string_view secret, std::string_view date,
                            std::string_view region, std::string_view service);
// deriveSigningKey through a small per-thread cache of recent keys.
SigningKey cachedSigningKey(std::string_view secret, std::string_view date,
                            std::string_view region, std::string_view service);
// Lower-case hex HMAC-SHA256 of `stringToSign` under `key` (64 characters).
std::string signatureHex(const SigningKey& key, std::string_view stringToSign);
// The signature of a request: string to sign from `amzDate`, the scope of
// `credential` and `canonicalRequest`, signed with the key derived from `secret`.
std::string requestSignature(std::string_view secret, const CredentialParts& credential,
                             std::string_view amzDate, std::string_view canonicalRequest);

}  // namespace quarlo::auth
