// Verify: the one entry point that decides who signed a request. Presigned URLs go to
// `verifyPresigned`, requests with an Authorization header to `verifyHeader`, and
// requests with neither are unsigned (ErrNoSignature). Signature V2, when enabled, has
// its own two forms (sigv2.h).
// Stateless and reentrant; the lookup may be called from many threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "auth/identity.h"
#include "auth/request.h"
#include "util/error.h"
#include "util/timefmt.h"

namespace quarlo::auth {

// Finds the secret that verifies a request of `accessKeyID` presenting
// `sessionToken` ("" when none). A failure is what Verify returns, unchanged:
// ErrSignatureMismatch for an unknown key ID, ErrInvalidSessionToken for a token
// that cannot be used (see credentials.h).
using CredentialLookup = std::function<util::Result<std::string>(std::string_view accessKeyID,
                                                                 std::string_view sessionToken)>;

// The header and query key of session tokens.
inline constexpr std::string_view kSessionTokenKey = "X-Amz-S3session-Token";

// What the operator decides about verification (general.* settings).
struct VerifyOptions {
  // The longest lifetime, in seconds, a presigned URL may ask for (X-Amz-Expires, or
  // for Signature V2 the distance of Expires from now beyond the clock-skew allowance);
  // 0: no limit but the clock's range.
  std::int64_t MaxPresignedExpires = 0;
  // Whether Signature V2 is verified. Off, its requests are seen as before: an
  // "AWS " Authorization header is an unsupported scheme, and a query carrying
  // AWSAccessKeyId leaves the request unsigned.
  bool SignatureV2 = true;
};

// Verifies the request's signature at time `now`. Success: the Identity of the
// signer. Failure: ErrNoSignature (unsigned), ErrSignatureMismatch, ErrRequestExpired,
// the lookup's failure, or a plain error whose text is the message for the client;
// Signature V2 adds ErrUnknownAccessKey and ErrAccessDenied.
// The forms are tried in this order: a non-empty "X-Amz-Algorithm" query value makes
// the request presigned (V4), whatever headers it carries; then, with SignatureV2, a
// non-empty "AWSAccessKeyId" query value (V2 presigned); then the Authorization header
// ("AWS " is V2 with SignatureV2, anything else V4). A presigned request also fails
// with ErrExpiresTooLong when it asks for more than `options.MaxPresignedExpires`.
[[nodiscard]] util::Result<Identity> Verify(const RequestView& r, const CredentialLookup& lookup,
                                            util::TimePoint now,
                                            const VerifyOptions& options = {});

}  // namespace quarlo::auth
