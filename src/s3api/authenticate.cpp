// authenticate: turns a request for one bucket into its caller (identity, verifying
// secret and access level), or into the S3 error the caller writes.
#include "auth/errors.h"
#include "s3api/respond.h"
#include "s3api/server.h"

namespace quarlo::s3api {

namespace {
const apiError kExpiredToken{errorCode::ExpiredToken,
                             "The provided session token has expired or is invalid"};
const apiError kInvalidAccessKeyId{errorCode::InvalidAccessKeyId,
                                   "The AWS Access Key Id you provided does not exist in our "
                                   "records."};
}  // namespace

// Passes the raw path and query because an S3 signature covers the encoded form that the client
// sent.
auth::RequestView requestView(const http::Request& r) {
  return auth::RequestView{r.method, r.rawPath, r.rawQuery, r.headers, r.host};
}

std::expected<auth::Caller, apiError> Server::authenticate(const http::Request& r,
                                                           const bucketHandler& h) {
  // Verification uses the bucket's own auth, so the same key may be known to one bucket and
  // unknown to another.
  auto caller = auth::VerifyForBucket(requestView(r), *h.auth, now(), verifyOptions);
  if (!caller) {
    const util::Error& e = caller.error();
    if (e.Is(auth::ErrNoSignature)) {
      // The one failure that can still yield a caller: an unsigned GET or HEAD where the bucket
      // allows anonymous reads. An unsigned PUT is refused even there.
      if ((r.method == "GET" || r.method == "HEAD") && h.auth->AnonymousReadAllowed()) {
        auth::Caller reader;  // the zero Identity, no secret
        reader.Access = auth::AccessRead;
        return reader;
      }
      return std::unexpected(errAccessDenied);
    }
    if (e.Is(auth::ErrRequestExpired)) return std::unexpected(errRequestTimeTooSkewed);
    if (e.Is(auth::ErrSignatureMismatch)) return std::unexpected(errSignatureDoesNotMatch);
    if (e.Is(auth::ErrInvalidSessionToken)) return std::unexpected(kExpiredToken);
    if (e.Is(auth::ErrUnknownAccessKey)) return std::unexpected(kInvalidAccessKeyId);
    // From here on the error's own message becomes the text of the S3 error, so its wording
    // reaches the client.
    if (e.Is(auth::ErrAccessDenied)) {
      return std::unexpected(apiError{errorCode::AccessDenied, e.message()});
    }
    if (e.Is(auth::ErrExpiresTooLong)) {
      return std::unexpected(apiError{errorCode::AuthorizationQueryParametersError, e.message()});
    }
    return std::unexpected(apiError{errorCode::InvalidRequest, e.message()});
  }
  // Set only after the signature verified, but before the level is tested, so a valid key that is
  // refused below is still noted. An anonymous reader leaves it untouched.
  r.notes.accessKeyID = caller->Identity.AccessKeyID;
  // A key whose entries grant no level (a mode other than "read-only" or
  // "read-write") signs validly but may do nothing.
  if (caller->Access == auth::AccessNone) return std::unexpected(errAccessDenied);
  return std::move(*caller);
}

std::expected<authorizedBucket, apiError> Server::authorizeBucket(const http::Request& r,
                                                                  auth::Access need) {
  // The lookup comes first because authenticate needs the bucket's handler; an unknown bucket is
  // thus answered before any signature is checked.
  bucketHandler* h = findBucket(splitBucketKey(r).first);
  if (h == nullptr) return std::unexpected(errNoSuchBucket);
  auto caller = authenticate(r, *h);
  if (!caller) return std::unexpected(std::move(caller.error()));
  // Relies on the access levels being ordered from least to most: an anonymous reader holds
  // AccessRead and fails any higher need.
  if (caller->Access < need) return std::unexpected(errAccessDenied);
  return authorizedBucket{h, std::move(*caller)};
}

std::optional<authorizedBucket> Server::bucketAccess(http::ResponseWriter& w,
                                                     const http::Request& r, auth::Access need) {
  // On nullopt the error response has already been written, so the calling handler must return
  // without writing another.
  auto a = authorizeBucket(r, need);
  if (!a) {
    writeError(w, r, a.error());
    return std::nullopt;
  }
  return std::move(*a);
}

}  // namespace quarlo::s3api
