// authenticate: turns a request for one bucket into an access level and an identity,
// or into the S3 error the caller writes.
#include "auth/credentials.h"
#include "auth/errors.h"
#include "auth/verify.h"
#include "s3api/respond.h"
#include "s3api/server.h"

namespace quarlo::s3api {

namespace {
const apiError kExpiredToken{errorCode::ExpiredToken,
                             "The provided session token has expired or is invalid"};
}

auth::RequestView requestView(const http::Request& r) {
  return auth::RequestView{r.method, r.rawPath, r.rawQuery, r.headers, r.host};
}

authResult Server::authenticate(http::Request& r, std::string_view bucket, bucketHandler& h) {
  const util::TimePoint t = now();
  auto lookup = auth::bucketCredentials(*h.auth, sessions, t);
  auto id = auth::Verify(requestView(r), lookup, t);
  authResult out;
  if (!id) {
    const util::Error& e = id.error();
    if (e.Is(auth::ErrNoSignature)) {
      if ((r.method == "GET" || r.method == "HEAD") && h.auth->AnonymousReadAllowed()) {
        out.access = auth::AccessRead;
      } else {
        out.err = errAccessDenied;
      }
    } else if (e.Is(auth::ErrRequestExpired)) {
      out.err = errRequestTimeTooSkewed;
    } else if (e.Is(auth::ErrSignatureMismatch)) {
      out.err = errSignatureDoesNotMatch;
    } else if (e.Is(auth::ErrInvalidSessionToken)) {
      out.err = kExpiredToken;
    } else {
      out.err = apiError{errorCode::InvalidRequest, e.message()};
    }
    return out;
  }
  if (id->SessionToken.empty()) {
    out.access = h.auth->AccessForKey(id->AccessKeyID);
    if (out.access == auth::AccessNone) {
      out.err = errAccessDenied;
      return out;
    }
  } else {
    // The lookup already proved the token valid for this bucket and key ID when the
    // signature verified; read the session again for its level.
    auto session = sessions.Lookup(id->SessionToken, now());
    if (!session || session->Bucket != bucket || session->AccessKeyID != id->AccessKeyID) {
      out.err = kExpiredToken;
      return out;
    }
    out.access = session->Access;
  }
  out.identity = std::move(*id);
  return out;
}

std::string Server::secretFor(const bucketHandler& h, const auth::Identity& id) {
  if (id.AccessKeyID.empty()) return {};
  auto lookup = auth::bucketCredentials(*h.auth, sessions, now());
  auto secret = lookup(id.AccessKeyID, id.SessionToken);
  return secret ? std::move(*secret) : std::string();
}

bucketHandler* Server::bucketAccess(http::ResponseWriter& w, http::Request& r, auth::Access need,
                                    authResult* out) {
  auto [bucket, key] = splitBucketKey(r);
  bucketHandler* h = findBucket(bucket);
  if (h == nullptr) {
    writeError(w, r, errNoSuchBucket);
    return nullptr;
  }
  authResult a = authenticate(r, bucket, *h);
  if (a.err) {
    writeError(w, r, *a.err);
    return nullptr;
  }
  if (a.access < need) {
    writeError(w, r, errAccessDenied);
    return nullptr;
  }
  if (out != nullptr) *out = std::move(a);
  return h;
}

}  // namespace quarlo::s3api
