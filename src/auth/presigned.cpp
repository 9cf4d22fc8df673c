/*
 * Checks a request whose signature travels in the query string. It resolves the secret from
 * credential and token, bounds the requested lifetime, tests the time window, and only then
 * rebuilds the canonical request and compares signatures. The resulting Identity has the same form
 * as one from header verification, except that its payload hash is empty.
 */
#include "auth/presigned.h"

#include <fmt/format.h>

#include "auth/amz_time.h"
#include "auth/canonical.h"
#include "auth/errors.h"
#include "util/digest.h"
#include "util/number.h"

namespace quarlo::auth {

namespace {

// S3's own limit and wording, for operators who follow its recommendation.
constexpr std::int64_t kS3MaxExpires = 604800;

// Keeps ErrExpiresTooLong as the cause, so callers can recognise the failure whatever the message
// says.
util::Error expiresTooLong(std::string message) {
  return util::Error::WithCause(std::move(message), ErrExpiresTooLong);
}

}  // namespace

util::Result<Identity> verifyPresigned(const RequestView& r, const util::Query& query,
                                       const CredentialLookup& lookup, util::TimePoint now,
                                       std::int64_t maxExpiresSeconds) {
  // The order of the checks is part of the contract: the first failure is reported.
  if (query.get("X-Amz-Algorithm") != kAlgorithm) {
    return util::Fail(util::Error("unsupported presigned algorithm"));
  }
  auto credential = splitCredential(query.get("X-Amz-Credential"));
  if (!credential) return util::Fail(util::Error("malformed X-Amz-Credential"));
  const std::string& token = query.get(kSessionTokenKey);
  auto secret = lookup(credential->AccessKeyID, token);
  if (!secret) return util::Fail(secret.error());

  const std::string& amzDate = query.get("X-Amz-Date");
  auto t = parseRequestDate(amzDate);
  if (!t) return util::Fail(t.error());
  auto expires = util::parseSignedInt(query.get("X-Amz-Expires"));
  // Zero and negative lifetimes are refused here, so the checks below work with at least one
  // second.
  if (!expires || *expires < 1) return util::Fail(util::Error("invalid X-Amz-Expires"));
  // Must precede the general limit check, which would catch the same values with other wording.
  // With a limit of 604800, a lifetime of 604800 passes and 604801 gets this message; with a limit
  // of 3600, 7200 falls through to the next check.
  if (maxExpiresSeconds == kS3MaxExpires && *expires > maxExpiresSeconds) {
    return util::Fail(expiresTooLong(
        "X-Amz-Expires must be less than a week (in seconds) that is, the given X-Amz-Expires "
        "must be less than 604800 seconds"));
  }
  // A limit of 0 turns this check off, leaving only the reachability test below to bound the
  // lifetime.
  if (maxExpiresSeconds > 0 && *expires > maxExpiresSeconds) {
    return util::Fail(
        expiresTooLong(fmt::format("X-Amz-Expires must be at most {} seconds", maxExpiresSeconds)));
  }
  // Capping such a window would make a URL that never expires.
  if (!windowEndReachable(*t, *expires)) {
    return util::Fail(expiresTooLong("X-Amz-Expires is too large: the URL would never expire"));
  }
  if (!withinPresignedWindow(*t, *expires, now)) return util::Fail(ErrRequestExpired);

  const std::string& signedList = query.get("X-Amz-SignedHeaders");
  const std::string& signature = query.get("X-Amz-Signature");
  if (signature.empty() || signedList.empty()) {
    return util::Fail(util::Error("incomplete presigned request"));
  }
  std::vector<std::string> signedHeaders = splitSignedHeaders(signedList);
  // No payload hash is passed here, unlike in verifyHeader.
  const std::string canonical = buildCanonicalRequestPresigned(r, query, signedHeaders);
  std::string expected = requestSignature(*secret, *credential, amzDate, canonical);
  if (!util::constantTimeEqual(expected, signature)) return util::Fail(ErrSignatureMismatch);

  // The empty fourth field is ContentSHA256; it makes ChunkedBodyReader pass the body through
  // undecoded.
  return Identity{std::move(credential->AccessKeyID),
                  token,
                  std::move(signedHeaders),
                  "",
                  std::move(expected),
                  amzDate,
                  std::move(credential->Date),
                  std::move(credential->Region),
                  std::move(credential->Service)};
}

}  // namespace quarlo::auth
