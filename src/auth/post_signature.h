// The signature of a browser form upload (POST Object): the form carries a base64
// policy document and its signature over the base64 text itself: Signature V4 (made
// with the signing key of the credential's scope; x-amz-algorithm, x-amz-credential,
// x-amz-date, x-amz-signature), or Signature V2 (the base64 HMAC-SHA1 under the secret;
// AWSAccessKeyId and signature), which boto3's generate_presigned_post makes by default.
//
// Pure function over the immutable BucketAuth; safe on any thread.
#pragma once

#include <string_view>

#include "auth/caller.h"
#include "auth/credentials.h"
#include "util/error.h"
#include "util/timefmt.h"

namespace quarlo::auth {

// The form fields that sign a POST, as sent.
struct PostFormSignature {
  std::string_view Algorithm;      // x-amz-algorithm: "AWS4-HMAC-SHA256"
  std::string_view Credential;     // x-amz-credential: "<key>/<date>/<region>/<service>/aws4_request"
  std::string_view Date;           // x-amz-date: compact form, its day the credential's
  std::string_view Signature;      // x-amz-signature: 64 lower-case hex characters
  std::string_view SecurityToken;  // x-amz-security-token: a session token, or ""
  std::string_view Policy;         // policy: the base64 text as sent
  std::string_view AccessKeyIDV2;  // AWSAccessKeyId (Signature V2 only)
  std::string_view SignatureV2;    // signature: 28 base64 characters (Signature V2 only)
};

// Whether the form is signed with Signature V2: it names an AWSAccessKeyId and no
// x-amz-algorithm.
bool isV2PostForm(const PostFormSignature& form);

// The Caller the form's signature proves at `now`: the credential of its key ID (and
// session token) on `bucket`, with the key's or the session's level. Failures:
// ErrSignatureMismatch (an unknown key ID or a signature that does not match),
// ErrInvalidSessionToken, or a plain error whose text is the message for the client
// (an algorithm other than AWS4-HMAC-SHA256, a malformed credential or date). A V2
// form is verified only with `allowV2`; without, it fails with ErrSignatureMismatch.
// The policy's expiration and conditions are the caller's to check.
[[nodiscard]] util::Result<Caller> VerifyPostForm(const PostFormSignature& form,
                                                  const BucketAuth& bucket, util::TimePoint now,
                                                  bool allowV2);

}  // namespace quarlo::auth
