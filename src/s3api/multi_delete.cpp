// DeleteObjects: many keys deleted by one request, each on its own; the reply reports
// every key that failed and, unless Quiet, every key deleted.
#include "s3api/body_checks.h"
#include "s3api/request_xml.h"
#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/xml.h"

namespace quarlo::s3api {

void Server::handleDeleteObjects(http::ResponseWriter& w, http::Request& r) {
  auto a = bucketAccess(w, r, auth::AccessReadWrite);
  if (!a) return;
  bucketHandler* h = a->handler;
  // The body is read whole, checked against the declared digests and parsed before the first
  // deletion, so a damaged or malformed document deletes nothing.
  auto expected = parseBodyExpectations(r.headers, a->caller.Identity.ContentSHA256);
  if (!expected) return writeError(w, r, expected.error());
  auto doc = readRequestDocument(w, r);
  if (!doc) return;
  if (auto bad = checkDocument(*expected, *doc)) return writeError(w, r, *bad);
  auto req = parseDeleteRequest(*doc);
  if (!req) return writeError(w, r, errMalformedXML);

  // Keys are held as pointers into req->Objects, which must stay unchanged until the reply is
  // built.
  struct failure {
    const std::string* key;
    std::string message;
  };
  std::vector<const std::string*> deleted;
  std::vector<failure> failed;
  // One failed key does not stop the rest, and earlier deletions are not undone. Quiet suppresses
  // only the successes.
  for (const deleteObject& o : req->Objects) {
    if (auto st = h->storage->Delete(o.Key); !st) {
      failed.push_back({&o.Key, st.error().message()});
    } else if (!req->Quiet) {
      deleted.push_back(&o.Key);
    }
  }

  XmlWriter x;
  x.open("DeleteResult", s3Namespace);
  for (const std::string* key : deleted) x.open("Deleted").element("Key", *key).close();
  for (const failure& f : failed) {
    x.open("Error")
        .element("Key", *f.key)
        .element("Code", errorCode::InternalError.name())
        .element("Message", f.message)
        .close();
  }
  x.close();
  // The status is 200 even when keys failed; clients have to look for Error elements.
  writeXML(w, 200, x.str());
}

}  // namespace quarlo::s3api
