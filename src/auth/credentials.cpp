#include "auth/credentials.h"

#include "auth/errors.h"
#include "auth/session.h"

namespace quarlo::auth {

util::Result<BucketCredential> bucketCredential(const BucketAuth& bucket,
                                                std::string_view accessKeyID,
                                                std::string_view sessionToken,
                                                util::TimePoint now) {
  if (sessionToken.empty()) {
    auto secret = bucket.Lookup(accessKeyID);
    if (!secret) return util::Fail(ErrSignatureMismatch);
    return BucketCredential{std::move(*secret), bucket.AccessForKey(accessKeyID)};
  }
  // A session's token is sealed with the secret of the key that created it: a key no
  // longer configured on this bucket has no sessions left.
  auto keySecret = bucket.Lookup(accessKeyID);
  if (!keySecret) return util::Fail(ErrInvalidSessionToken);
  auto session = OpenSession(sessionToken, bucket.Name, accessKeyID, *keySecret, now);
  if (!session) return util::Fail(ErrInvalidSessionToken);
  return BucketCredential{std::move(session->SecretAccessKey), session->Access};
}

}  // namespace quarlo::auth
