/*
 * Checks a request signed in its Authorization header by recomputing the signature and comparing
 * it with the one sent. The header is first split into credential, signed header names and
 * signature; the credential and session token then select the secret through the caller's lookup.
 * The date is checked before the signature is computed, so a stale request is reported as expired
 * even if its signature is also wrong.
 */
#include "auth/header_verify.h"

#include "auth/errors.h"
#include "auth/amz_time.h"
#include "util/text.h"
#include "util/digest.h"

namespace quarlo::auth {

namespace {
constexpr std::string_view kSchemePrefix = "AWS4-HMAC-SHA256 ";
}  // namespace

util::Result<ParsedAuthorization> parseAuthorizationHeader(std::string_view value) {
  if (!value.starts_with(kSchemePrefix)) {
    return util::Fail(util::Error("unsupported authorization scheme"));
  }
  std::string_view rest = value.substr(kSchemePrefix.size());
  ParsedAuthorization out;
  bool haveSignedHeaders = false;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view piece = util::trimUnicodeSpace(rest.substr(0, comma));
    // Given "Credential=a, Signature=b", the comma is at 12, so the next round starts at "
    // Signature=b" and trims the space. Without the npos test, comma + 1 would wrap to 0 on the
    // last piece and the loop would never end.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // A later piece with the same prefix replaces what an earlier one set.
    if (piece.starts_with("Credential=")) {
      auto parts = splitCredential(piece.substr(11));
      if (!parts) return util::Fail(util::Error("malformed credential scope"));
      out.Credential = std::move(*parts);
    } else if (piece.starts_with("SignedHeaders=")) {
      out.SignedHeaders = splitSignedHeaders(piece.substr(14));
      haveSignedHeaders = true;
    } else if (piece.starts_with("Signature=")) {
      out.Signature = piece.substr(10);
    }
  }
  // Pieces may come in any order and unknown ones are skipped, so completeness can be judged only
  // after the loop.
  if (out.Credential.AccessKeyID.empty() || out.Signature.empty() || !haveSignedHeaders) {
    return util::Fail(util::Error("incomplete authorization header"));
  }
  return out;
}

util::Result<Identity> verifyHeader(const RequestView& r, const util::Query& query,
                                    std::string_view authorization, const CredentialLookup& lookup,
                                    util::TimePoint now) {
  auto auth = parseAuthorizationHeader(authorization);
  if (!auth) return util::Fail(auth.error());
  const std::string& token = r.Headers.get(kSessionTokenKey);
  // The token takes part in the lookup because a session request is verified with the session's
  // own secret, not that of the key ID.
  auto secret = lookup(auth->Credential.AccessKeyID, token);
  if (!secret) return util::Fail(secret.error());

  std::string_view amzDate = r.Headers.get("X-Amz-Date");
  if (amzDate.empty()) amzDate = r.Headers.get("Date");
  auto t = parseRequestDate(amzDate);
  if (!t) return util::Fail(t.error());
  if (!withinSkew(*t, now)) return util::Fail(ErrRequestExpired);

  const std::string& payloadHash = r.Headers.get("X-Amz-Content-Sha256");
  const std::string canonical = buildCanonicalRequest(r, query, auth->SignedHeaders, payloadHash);
  // Takes the date string as sent rather than the parsed time, since the client signed that exact
  // text.
  const std::string expected = requestSignature(*secret, auth->Credential, amzDate, canonical);
  if (!util::constantTimeEqual(expected, auth->Signature)) return util::Fail(ErrSignatureMismatch);

  CredentialParts& c = auth->Credential;
  // The credential parts are moved out, so `auth` must not be used afterwards; token and payload
  // hash are copied because they belong to the request's headers.
  return Identity{std::move(c.AccessKeyID), token,          std::move(auth->SignedHeaders),
                  payloadHash,              expected,       std::string(amzDate),
                  std::move(c.Date),        std::move(c.Region), std::move(c.Service)};
}

}  // namespace quarlo::auth
