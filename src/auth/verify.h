// Verify: the one entry point that decides who signed a request. Presigned URLs go to
// `verifyPresigned`, requests with an Authorization header to `verifyHeader`, and
// requests with neither are unsigned (ErrNoSignature).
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

// Verifies the request's signature at time `now`. Success: the Identity of the
// signer. Failure: ErrNoSignature (unsigned), ErrSignatureMismatch, ErrRequestExpired,
// the lookup's failure, or a plain error whose text is the message for the client.
// A non-empty "X-Amz-Algorithm" query value makes the request presigned, whatever
// headers it carries; such a request also fails with ErrExpiresTooLong when it asks
// for more than `maxPresignedExpires` seconds (0: no limit but the clock's range).
[[nodiscard]] util::Result<Identity> Verify(const RequestView& r, const CredentialLookup& lookup,
                                            util::TimePoint now,
                                            std::int64_t maxPresignedExpires = 0);

}  // namespace quarlo::auth
