// CreateSession: a short-lived token bound to this bucket and the caller's key ID,
// granting the caller's present level. The reply carries a secret of the session's
// own, never the caller's long-term secret; requests that present the token are
// verified with it. Tokens are sealed (auth/session.h), so every instance that loads
// the same configuration accepts them, across reloads and restarts.
#include "auth/session.h"

#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/xml.h"

namespace quarlo::s3api {

void Server::handleCreateSession(http::ResponseWriter& w, http::Request& r) {
  auto a = bucketAccess(w, r, auth::AccessRead);
  if (!a) return;
  const auth::Caller& caller = a->caller;
  // Unsigned readers of a public bucket have nothing to bind a session to.
  if (caller.Identity.AccessKeyID.empty()) return writeError(w, r, errAccessDenied);
  auto [bucket, key] = splitBucketKey(r);
  // The key verified just now, so it is configured on this bucket.
  auto keySecret = a->handler->auth->Lookup(caller.Identity.AccessKeyID);
  if (!keySecret) return writeError(w, r, errAccessDenied);
  const auth::Session s =
      auth::CreateSession(bucket, caller.Identity.AccessKeyID, *keySecret, caller.Access, now());
  XmlWriter x;
  x.open("CreateSessionResult", s3Namespace)
      .open("Credentials")
      .element("AccessKeyId", s.AccessKeyID)
      .element("SecretAccessKey", s.SecretAccessKey)
      .element("SessionToken", s.Token)
      .element("Expiration", formatTime(s.Expires))
      .close()
      .close();
  writeXML(w, 200, x.str());
}

}  // namespace quarlo::s3api
