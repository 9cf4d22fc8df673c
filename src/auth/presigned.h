// Verification of presigned URLs: the whole signature travels in the query string.
// Stateless and reentrant.
#pragma once

#include <cstdint>

#include "auth/identity.h"
#include "auth/request.h"
#include "auth/verify.h"
#include "util/query.h"

namespace quarlo::auth {

// Verifies a request whose decoded query `query` carries X-Amz-Algorithm. Failures:
// "unsupported presigned algorithm", "malformed X-Amz-Credential", the lookup's
// failure, "invalid or missing X-Amz-Date: ...", "invalid X-Amz-Expires",
// ErrExpiresTooLong (X-Amz-Expires above `maxExpiresSeconds` when that is not 0, or
// a window that would end past the clock's range), ErrRequestExpired (outside the
// window), "incomplete presigned request", ErrSignatureMismatch. The Identity's
// ContentSHA256 is always empty: a presigned body is never decoded as a streaming
// payload.
[[nodiscard]] util::Result<Identity> verifyPresigned(const RequestView& r, const util::Query& query,
                                                     const CredentialLookup& lookup,
                                                     util::TimePoint now,
                                                     std::int64_t maxExpiresSeconds = 0);

}  // namespace quarlo::auth
