#include "auth/credentials.h"

#include "auth/errors.h"

namespace quarlo::auth {

CredentialLookup bucketCredentials(const BucketAuth& bucket, const SessionStore& sessions,
                                   util::TimePoint now) {
  return [&bucket, &sessions, now](std::string_view accessKeyID,
                                   std::string_view sessionToken) -> util::Result<std::string> {
    if (sessionToken.empty()) {
      auto secret = bucket.Lookup(accessKeyID);
      if (!secret) return util::Fail(ErrSignatureMismatch);
      return std::move(*secret);
    }
    auto session = sessions.Lookup(sessionToken, now);
    if (!session || session->Bucket != bucket.Name || session->AccessKeyID != accessKeyID) {
      return util::Fail(ErrInvalidSessionToken);
    }
    return std::move(session->SecretAccessKey);
  };
}

}  // namespace quarlo::auth
