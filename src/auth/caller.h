// Caller and VerifyForBucket: everything verifying a request on one bucket learns,
// gathered once so that nothing downstream looks the credentials up again: who
// signed, the secret that verified the signature, and the level it grants.
//
// A Caller is a plain value; copies may be read from any thread. It holds a secret:
// never log it, never send it.
#pragma once

#include <cstdint>
#include <string>

#include "auth/access.h"
#include "auth/identity.h"
#include "auth/request.h"
#include "auth/verify.h"
#include "util/error.h"
#include "util/timefmt.h"

namespace quarlo::auth {

struct Caller {
  auth::Identity Identity;           // the zero Identity for an unsigned request
  std::string SecretAccessKey;       // the secret that verified the signature: for a request
                                     // with a session token, the session's own secret;
                                     // empty for an unsigned request
  auth::Access Access = AccessNone;  // the key's level, or the session's
};

// Verifies `r` at `now` against the credentials of `bucket` (see credentials.h).
// Success: the Caller, with the level of the key's entry (AccessNone when no entry of
// the key grants one) or, for a request presenting a session token, the session's.
// Failure: as Verify — ErrNoSignature, ErrSignatureMismatch, ErrRequestExpired,
// ErrInvalidSessionToken, ErrExpiresTooLong (a presigned URL asking for more than
// `options.MaxPresignedExpires` seconds, see Verify), for Signature V2
// ErrUnknownAccessKey and ErrAccessDenied, or a plain error whose text is the message
// for the client.
// Safe on many threads at once: it reads only the immutable BucketAuth.
[[nodiscard]] util::Result<Caller> VerifyForBucket(const RequestView& r, const BucketAuth& bucket,
                                                   util::TimePoint now,
                                                   const VerifyOptions& options = {});

}  // namespace quarlo::auth
