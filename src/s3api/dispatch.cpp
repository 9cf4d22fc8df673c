// The dispatchers: the second routing stage, which picks the S3 operation of a route
// by query parameters and one header, and refuses the sub-resources the server does
// not implement.
#include <set>
#include <string>

#include "s3api/respond.h"
#include "s3api/server.h"
#include "util/query.h"

namespace quarlo::s3api {

namespace {

const std::set<std::string, std::less<>>& deniedSubresources() {
  static const std::set<std::string, std::less<>> kDenied = {
      "acl",       "policy",         "cors",       "lifecycle",          "logging",
      "notification", "replication", "tagging",    "versioning",         "website",
      "location",  "encryption",     "object-lock", "publicAccessBlock", "requestPayment",
      "accelerate", "inventory",     "metrics",    "analytics",          "intelligent-tiering",
      "ownershipControls", "legal-hold", "retention", "torrent",         "restore",
      "select",    "attributes",
  };
  return kDenied;
}

bool denied(const util::Query& q) {
  for (const auto& [key, values] : q.all()) {
    if (deniedSubresources().contains(key)) return true;
  }
  return false;
}

}  // namespace

void Server::handleAccessDenied(http::ResponseWriter& w, http::Request& r) {
  writeError(w, r, errAccessDenied);
}

void Server::handleBucketGet(http::ResponseWriter& w, http::Request& r) {
  const auto q = util::Query::parse(r.rawQuery);
  if (q.has("session")) return handleCreateSession(w, r);
  if (denied(q)) return handleAccessDenied(w, r);
  if (q.has("versions")) return handleListObjectVersions(w, r);
  if (q.get("list-type") == "2") return handleListObjectsV2(w, r);
  handleListObjects(w, r);
}

void Server::handleBucketPost(http::ResponseWriter& w, http::Request& r) {
  const auto q = util::Query::parse(r.rawQuery);
  if (q.has("delete")) return handleDeleteObjects(w, r);
  handleAccessDenied(w, r);
}

void Server::handleObjectGet(http::ResponseWriter& w, http::Request& r) {
  const auto q = util::Query::parse(r.rawQuery);
  if (denied(q)) return handleAccessDenied(w, r);
  if (q.has("uploadId")) return handleListParts(w, r);
  handleGetObject(w, r);
}

void Server::handleObjectPut(http::ResponseWriter& w, http::Request& r) {
  const auto q = util::Query::parse(r.rawQuery);
  if (denied(q)) return handleAccessDenied(w, r);
  if (q.has("partNumber") && q.has("uploadId")) return handleUploadPart(w, r);
  if (q.has("renameObject")) return handleRenameObject(w, r);
  if (!r.headers.get("x-amz-copy-source").empty()) return handleCopyObject(w, r);
  handlePutObject(w, r);
}

void Server::handleObjectPost(http::ResponseWriter& w, http::Request& r) {
  const auto q = util::Query::parse(r.rawQuery);
  if (denied(q)) return handleAccessDenied(w, r);
  if (q.has("uploads")) return handleCreateMultipartUpload(w, r);
  if (q.has("uploadId")) return handleCompleteMultipartUpload(w, r);
  handleAccessDenied(w, r);
}

void Server::handleObjectDelete(http::ResponseWriter& w, http::Request& r) {
  const auto q = util::Query::parse(r.rawQuery);
  if (denied(q)) return handleAccessDenied(w, r);
  if (q.has("uploadId")) return handleAbortMultipartUpload(w, r);
  handleDeleteObject(w, r);
}

}  // namespace quarlo::s3api
