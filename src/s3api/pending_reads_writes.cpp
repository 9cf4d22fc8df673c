// Object reads, writes, listings, copy and rename: routed, not served yet.
#include "s3api/respond.h"
#include "s3api/server.h"

namespace quarlo::s3api {

namespace {
// Goes through writeError, so the reply is an ordinary S3 error document with the request's path
// and ID, and a 5xx status also leaves the message as the failure cause for the log. It is a
// complete reply; nothing may be written after it.
void notImplemented(http::ResponseWriter& w, const http::Request& r) {
  writeError(w, r, "NotImplemented", "A header you provided implies functionality that is not implemented");
}
}  // namespace

// Each handler keeps the common handler signature that the route table's member pointers need, and
// none touches storage or the request body.
void Server::handleListObjects(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleListObjectsV2(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleListObjectVersions(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleGetObject(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleHeadObject(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handlePutObject(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleDeleteObject(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleCopyObject(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleRenameObject(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }

}  // namespace quarlo::s3api
