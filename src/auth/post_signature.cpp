/*
 * Recomputes the signature over the form's policy text and, on a match, returns a Caller with the
 * secret and level that bucketCredential found. V2 forms branch off first; V4 forms must pass the
 * algorithm, credential and date checks before any secret is looked up. The policy is hashed as
 * sent and never decoded here.
 */
#include "auth/post_signature.h"

#include <string>

#include "auth/amz_time.h"
#include "auth/canonical.h"
#include "auth/errors.h"
#include "auth/sigv2.h"
#include "util/digest.h"

namespace quarlo::auth {

namespace {

util::Result<Caller> verifyV2PostForm(const PostFormSignature& form, const BucketAuth& bucket,
                                      util::TimePoint now) {
  // An unknown key ID without a token fails here with ErrSignatureMismatch, the same error as a
  // wrong signature below.
  auto found = bucketCredential(bucket, form.AccessKeyIDV2, form.SecurityToken, now);
  if (!found) return util::Fail(found.error());
  const std::string expected = signatureV2(found->SecretAccessKey, form.Policy);
  if (!util::constantTimeEqual(expected, form.SignatureV2)) {
    return util::Fail(ErrSignatureMismatch);
  }
  Identity id;
  id.AccessKeyID = std::string(form.AccessKeyIDV2);
  id.SessionToken = std::string(form.SecurityToken);
  id.Signature = expected;
  return Caller{std::move(id), std::move(found->SecretAccessKey), found->Access};
}

}  // namespace

bool isV2PostForm(const PostFormSignature& form) {
  // A form that carries both an algorithm and an AWSAccessKeyId counts as V4, and its V2 fields
  // are then ignored.
  return form.Algorithm.empty() && !form.AccessKeyIDV2.empty();
}

util::Result<Caller> VerifyPostForm(const PostFormSignature& form, const BucketAuth& bucket,
                                    util::TimePoint now, bool allowV2) {
  if (isV2PostForm(form)) {
    if (!allowV2) return util::Fail(ErrSignatureMismatch);
    return verifyV2PostForm(form, bucket, now);
  }
  if (form.Algorithm != kAlgorithm) {
    return util::Fail(util::Error("x-amz-algorithm must be AWS4-HMAC-SHA256"));
  }
  auto credential = splitCredential(form.Credential);
  if (!credential || credential->AccessKeyID.empty()) {
    return util::Fail(util::Error("malformed x-amz-credential"));
  }
  if (auto date = parseAmzDate(form.Date); !date) {
    return util::Fail(util::Error("invalid x-amz-date"));
  }
  // The signing key is derived from the credential's date, not from this field, so the two days
  // must agree: "20250102T030405Z" needs the scope date "20250102".
  if (form.Date.substr(0, 8) != credential->Date) {
    return util::Fail(util::Error("x-amz-date is not of the day of x-amz-credential"));
  }
  auto found = bucketCredential(bucket, credential->AccessKeyID, form.SecurityToken, now);
  if (!found) return util::Fail(found.error());
  const SigningKey key = cachedSigningKey(found->SecretAccessKey, credential->Date,
                                          credential->Region, credential->Service);
  const std::string expected = signatureHex(key, form.Policy);
  if (!util::constantTimeEqual(expected, form.Signature)) {
    return util::Fail(ErrSignatureMismatch);
  }
  Identity id;
  // The credential's parts are moved out only now, since the lookup and the key derivation above
  // read them.
  id.AccessKeyID = std::move(credential->AccessKeyID);
  id.SessionToken = std::string(form.SecurityToken);
  id.Signature = expected;
  id.AmzDate = std::string(form.Date);
  id.Date = std::move(credential->Date);
  id.Region = std::move(credential->Region);
  id.Service = std::move(credential->Service);
  return Caller{std::move(id), std::move(found->SecretAccessKey), found->Access};
}

}  // namespace quarlo::auth
