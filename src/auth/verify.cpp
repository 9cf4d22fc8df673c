/*
 * Routes each request to one of four verifiers by its query and Authorization header, and returns
 * that verifier's result as is: a failure never leads to a second form being tried.
 */
#include "auth/verify.h"

#include "auth/errors.h"
#include "auth/header_verify.h"
#include "auth/presigned.h"
#include "auth/sigv2.h"
#include "util/query.h"

namespace quarlo::auth {

util::Result<Identity> Verify(const RequestView& r, const CredentialLookup& lookup,
                              util::TimePoint now, const VerifyOptions& options) {
  const util::Query query = util::Query::parse(r.RawQuery);
  if (!query.get("X-Amz-Algorithm").empty()) {
    return verifyPresigned(r, query, lookup, now, options.MaxPresignedExpires);
  }
  if (options.SignatureV2 && isV2Presigned(query)) {
    return verifyV2Presigned(r, query, lookup, now, options.MaxPresignedExpires);
  }
  const std::string& authorization = r.Headers.get("Authorization");
  // An empty X-Amz-Algorithm value counts as absent, so a request with "X-Amz-Algorithm=" and no
  // header ends here unless V2 claimed it.
  if (authorization.empty()) return util::Fail(ErrNoSignature);
  if (options.SignatureV2 && isV2Authorization(authorization)) {
    return verifyV2Header(r, query, authorization, lookup, now);
  }
  return verifyHeader(r, query, authorization, lookup, now);
}

}  // namespace quarlo::auth
