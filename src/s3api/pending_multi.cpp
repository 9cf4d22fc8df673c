// Multi-delete, multipart and sessions: routed, not served yet.
#include "s3api/respond.h"
#include "s3api/server.h"

namespace quarlo::s3api {

namespace {
// Writes the whole reply, so a caller has nothing left to do. The unnamed namespace keeps this
// function local: pending_reads_writes.cpp has one of the same name and signature.
void notImplemented(http::ResponseWriter& w, const http::Request& r) {
  writeError(w, r, "NotImplemented", "A header you provided implies functionality that is not implemented");
}
}  // namespace

// These handlers neither resolve the bucket nor read the body, so code and message are the same
// for every bucket and key.
void Server::handleCreateMultipartUpload(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleUploadPart(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleCompleteMultipartUpload(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleAbortMultipartUpload(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleListParts(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleCreateSession(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }
void Server::handleDeleteObjects(http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); }

}  // namespace quarlo::s3api
