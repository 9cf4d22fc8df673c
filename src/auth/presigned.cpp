#include "auth/presigned.h"

#include "auth/canonical.h"
#include "auth/errors.h"
#include "auth/amz_time.h"
#include "util/number.h"
#include "util/digest.h"

namespace quarlo::auth {

util::Result<Identity> verifyPresigned(const RequestView& r, const util::Query& query,
                                       const CredentialLookup& lookup, util::TimePoint now) {
  // The order of the checks is part of the contract: the first failure is reported.
  if (query.get("X-Amz-Algorithm") != kAlgorithm) {
    return util::Fail(util::Error("unsupported presigned algorithm"));
  }
  auto credential = splitCredential(query.get("X-Amz-Credential"));
  if (!credential) return util::Fail(util::Error("malformed X-Amz-Credential"));
  const std::string& token = query.get(kSessionTokenKey);
  auto secret = lookup(credential->AccessKeyID, token);
  if (!secret) return util::Fail(secret.error());

  const std::string& amzDate = query.get("X-Amz-Date");
  auto t = parseRequestDate(amzDate);
  if (!t) return util::Fail(t.error());
  auto expires = util::parseSignedInt(query.get("X-Amz-Expires"));
  if (!expires || *expires < 1) return util::Fail(util::Error("invalid X-Amz-Expires"));
  if (!withinPresignedWindow(*t, *expires, now)) return util::Fail(ErrRequestExpired);

  const std::string& signedList = query.get("X-Amz-SignedHeaders");
  const std::string& signature = query.get("X-Amz-Signature");
  if (signature.empty() || signedList.empty()) {
    return util::Fail(util::Error("incomplete presigned request"));
  }
  std::vector<std::string> signedHeaders = splitSignedHeaders(signedList);
  const std::string canonical = buildCanonicalRequestPresigned(r, query, signedHeaders);
  std::string expected = requestSignature(*secret, *credential, amzDate, canonical);
  if (!util::constantTimeEqual(expected, signature)) return util::Fail(ErrSignatureMismatch);

  return Identity{std::move(credential->AccessKeyID), token,  std::move(signedHeaders),
                  "",                                 std::move(expected), amzDate,
                  std::move(credential->Date),        std::move(credential->Region),
                  std::move(credential->Service)};
}

}  // namespace quarlo::auth
