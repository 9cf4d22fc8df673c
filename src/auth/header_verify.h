// Verification of requests signed in the Authorization header, and the parsing of
// that header. Stateless and reentrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/canonical.h"
#include "auth/identity.h"
#include "auth/request.h"
#include "auth/verify.h"
#include "util/query.h"

namespace quarlo::auth {

struct ParsedAuthorization {
  CredentialParts Credential;
  std::vector<std::string> SignedHeaders;  // split at ';', names as written
  std::string Signature;
};

// Parses "AWS4-HMAC-SHA256 Credential=..., SignedHeaders=..., Signature=...".
// Failures (texts for the client): "unsupported authorization scheme",
// "malformed credential scope", "incomplete authorization header".
[[nodiscard]] util::Result<ParsedAuthorization> parseAuthorizationHeader(std::string_view value);

// Verifies a request whose Authorization header holds `authorization`; `query` is
// its decoded query. Failures as for Verify, plus "invalid or missing X-Amz-Date: ...".
[[nodiscard]] util::Result<Identity> verifyHeader(const RequestView& r, const util::Query& query,
                                                  std::string_view authorization,
                                                  const CredentialLookup& lookup,
                                                  util::TimePoint now);

}  // namespace quarlo::auth
