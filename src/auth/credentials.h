// The credentials of requests on one bucket: which secret verifies a request, and
// what level it grants.
//
// A request without a session token is verified with the secret of its access key ID
// on that bucket and gets the level of that key (BucketAuth::AccessForKey). A request
// presenting a session token is verified with the secret of that token's session,
// which must be unexpired and sealed for that bucket and the same access key ID with
// the key's present secret, and gets the session's level; the key's own mode is not
// consulted.
//
// VerifyForBucket (caller.h) is what uses it. Thread-safety: reads only the immutable
// BucketAuth.
#pragma once

#include <string>
#include <string_view>

#include "auth/access.h"
#include "util/error.h"
#include "util/timefmt.h"

namespace quarlo::auth {

struct BucketCredential {
  std::string SecretAccessKey;       // verifies the signature; never logged
  auth::Access Access = AccessNone;  // AccessNone when no entry of the key grants a level
};

// The credential of `accessKeyID` presenting `sessionToken` ("" when none) on `bucket`
// at `now`. Failures: ErrSignatureMismatch when a key ID without a token is unknown to
// the bucket; ErrInvalidSessionToken when a token is malformed or forged, expired at
// `now`, of another bucket (by BucketAuth::Name) or of another key ID, or its key is no
// longer configured on the bucket.
[[nodiscard]] util::Result<BucketCredential> bucketCredential(const BucketAuth& bucket,
                                                              std::string_view accessKeyID,
                                                              std::string_view sessionToken,
                                                              util::TimePoint now);

}  // namespace quarlo::auth
