#include "auth/credentials.h"

#include "auth/errors.h"

namespace quarlo::auth {

util::Result<BucketCredential> bucketCredential(const BucketAuth& bucket,
                                                const SessionStore& sessions,
                                                std::string_view accessKeyID,
                                                std::string_view sessionToken,
                                                util::TimePoint now) {
  if (sessionToken.empty()) {
    auto secret = bucket.Lookup(accessKeyID);
    if (!secret) return util::Fail(ErrSignatureMismatch);
    return BucketCredential{std::move(*secret), bucket.AccessForKey(accessKeyID)};
  }
  auto session = sessions.Lookup(sessionToken, now);
  if (!session || session->Bucket != bucket.Name || session->AccessKeyID != accessKeyID) {
    return util::Fail(ErrInvalidSessionToken);
  }
  return BucketCredential{std::move(session->SecretAccessKey), session->Access};
}

}  // namespace quarlo::auth
