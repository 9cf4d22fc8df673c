// The credential lookup of requests on one bucket: which secret verifies a request.
//
// A request without a session token is verified with the secret of its access key ID
// on that bucket. A request presenting a session token is verified with the secret
// of that token's session, which must be unexpired and created on that bucket by the
// same access key ID.
//
// How `authenticate` uses it:
//   auto lookup = bucketCredentials(bucketAuth, sessions, now);
//   auto id = Verify(request, lookup, now);
//   // ErrInvalidSessionToken -> ExpiredToken; ErrSignatureMismatch,
//   // ErrRequestExpired, ErrNoSignature as usual.
//   // Level: id->SessionToken empty ? bucketAuth.AccessForKey(id->AccessKeyID)
//   //                               : sessions.Lookup(id->SessionToken, now)->Access
//   // Secret for a streaming body: lookup(id->AccessKeyID, id->SessionToken).
//
// Thread-safety: the lookup reads the immutable BucketAuth and locks the store only
// inside SessionStore::Lookup. REQUIRES: both outlive the returned lookup.
#pragma once

#include "auth/access.h"
#include "auth/session.h"
#include "auth/verify.h"
#include "util/timefmt.h"

namespace quarlo::auth {

// Failures: ErrSignatureMismatch when a key ID without a token is unknown to the
// bucket; ErrInvalidSessionToken when a token is unknown, expired at `now`, of
// another bucket (by BucketAuth::Name) or of another key ID.
[[nodiscard]] CredentialLookup bucketCredentials(const BucketAuth& bucket,
                                                 const SessionStore& sessions,
                                                 util::TimePoint now);

}  // namespace quarlo::auth
