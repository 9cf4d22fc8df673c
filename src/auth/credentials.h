// The credentials of requests on one bucket: which secret verifies a request, and
// what level it grants.
//
// A request without a session token is verified with the secret of its access key ID
// on that bucket and gets the level of that key (BucketAuth::AccessForKey). A request
// presenting a session token is verified with the secret of that token's session,
// which must be unexpired and created on that bucket by the same access key ID, and
// gets the session's level; the key's own mode is not consulted.
//
// VerifyForBucket (caller.h) is what uses it. Thread-safety: reads the immutable
// BucketAuth and locks the store only inside SessionStore::Lookup.
#pragma once

#include <string>
#include <string_view>

#include "auth/access.h"
#include "auth/session.h"
#include "util/error.h"
#include "util/timefmt.h"

namespace quarlo::auth {

struct BucketCredential {
  std::string SecretAccessKey;       // verifies the signature; never logged
  auth::Access Access = AccessNone;  // AccessNone when no entry of the key grants a level
};

// The credential of `accessKeyID` presenting `sessionToken` ("" when none) on `bucket`
// at `now`. Failures: ErrSignatureMismatch when a key ID without a token is unknown to
// the bucket; ErrInvalidSessionToken when a token is unknown, expired at `now`, of
// another bucket (by BucketAuth::Name) or of another key ID.
[[nodiscard]] util::Result<BucketCredential> bucketCredential(const BucketAuth& bucket,
                                                              const SessionStore& sessions,
                                                              std::string_view accessKeyID,
                                                              std::string_view sessionToken,
                                                              util::TimePoint now);

}  // namespace quarlo::auth
