/*
 * Chooses how a request's signature is checked, looking at the query string before the
 * Authorization header, and parses the query once for both verifiers.
 */
#include "auth/verify.h"

#include "auth/errors.h"
#include "auth/header_verify.h"
#include "auth/presigned.h"
#include "util/query.h"

namespace quarlo::auth {

util::Result<Identity> Verify(const RequestView& r, const CredentialLookup& lookup,
                              util::TimePoint now, std::int64_t maxPresignedExpires) {
  const util::Query query = util::Query::parse(r.RawQuery);
  // An empty value counts as absent, so "X-Amz-Algorithm=" falls through to the header.
  if (!query.get("X-Amz-Algorithm").empty()) {
    return verifyPresigned(r, query, lookup, now, maxPresignedExpires);
  }
  const std::string& authorization = r.Headers.get("Authorization");
  if (authorization.empty()) return util::Fail(ErrNoSignature);
  return verifyHeader(r, query, authorization, lookup, now);
}

}  // namespace quarlo::auth
