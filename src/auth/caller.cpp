#include "auth/caller.h"

#include <cassert>
#include <optional>

#include "auth/credentials.h"
#include "auth/verify.h"

namespace quarlo::auth {

util::Result<Caller> VerifyForBucket(const RequestView& r, const BucketAuth& bucket,
                                     util::TimePoint now, const VerifyOptions& options) {
  // Verify asks for the credential of the key ID and token the request names; the
  // credential found is kept for the Caller rather than looked up a second time.
  std::optional<BucketCredential> found;
  const CredentialLookup lookup = [&](std::string_view accessKeyID,
                                      std::string_view sessionToken) -> util::Result<std::string> {
    auto credential = bucketCredential(bucket, accessKeyID, sessionToken, now);
    if (!credential) return util::Fail(credential.error());
    found = std::move(*credential);
    return found->SecretAccessKey;
  };
  auto id = Verify(r, lookup, now, options);
  if (!id) return util::Fail(id.error());
  // Invariant: a verified signature was checked with a secret the lookup found.
  assert(found.has_value());
  return Caller{std::move(*id), std::move(found->SecretAccessKey), found->Access};
}

}  // namespace quarlo::auth
