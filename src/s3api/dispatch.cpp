// The dispatchers: the second routing stage, which picks the S3 operation of a route
// by query parameters and one header, and refuses the sub-resources the server does
// not implement.
#include <set>
#include <string>

#include "s3api/form_data.h"
#include "s3api/operations.h"
#include "s3api/respond.h"
#include "s3api/server.h"
#include "util/query.h"

namespace quarlo::s3api {

namespace {

// Built once, on the first call. The transparent comparison allows lookups by string_view without
// a temporary string; names must match exactly, case included.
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

// One refused name among the parameters is enough, whatever its value.
bool denied(const util::Query& q) {
  for (const auto& [key, values] : q.all()) {
    if (deniedSubresources().contains(key)) return true;
  }
  return false;
}

// A read of an object's tags and nothing else that is refused.
bool tagsRead(const util::Query& q) {
  // "tagging" is itself in the refused set, so it is exempted here. "?tagging" passes, while
  // "?tagging&acl" does not and is then refused by denied().
  if (!q.has("tagging")) return false;
  for (const auto& [key, values] : q.all()) {
    if (key != "tagging" && deniedSubresources().contains(key)) return false;
  }
  return true;
}

}  // namespace

void Server::perform(std::string_view operation, Method handler, http::ResponseWriter& w,
                     http::Request& r) {
  // Recorded before the handler runs, so the note is there even when the handler answers with an
  // error.
  r.notes.operation = operation;
  (this->*handler)(w, r);
}

void Server::handleAccessDenied(http::ResponseWriter& w, http::Request& r) {
  writeError(w, r, errAccessDenied);
}

// The tests run in order and the first that fits decides: "?uploads&versions" lists uploads. A
// query that fits none of them is a plain object listing.
void Server::handleBucketGet(http::ResponseWriter& w, http::Request& r) {
  const auto q = util::Query::parse(r.rawQuery);
  if (q.has("session")) return perform(op::CreateSession, &Server::handleCreateSession, w, r);
  if (denied(q)) return handleAccessDenied(w, r);
  if (q.has("uploads"))
    return perform(op::ListMultipartUploads, &Server::handleListMultipartUploads, w, r);
  if (q.has("versions"))
    return perform(op::ListObjectVersions, &Server::handleListObjectVersions, w, r);
  // Here the value counts, not just the presence; any other list-type falls through to
  // ListObjects.
  if (q.get("list-type") == "2")
    return perform(op::ListObjectsV2, &Server::handleListObjectsV2, w, r);
  perform(op::ListObjects, &Server::handleListObjects, w, r);
}

// Needs no look at the refused names, since whatever is neither a delete nor a form upload ends in
// AccessDenied.
void Server::handleBucketPost(http::ResponseWriter& w, http::Request& r) {
  const auto q = util::Query::parse(r.rawQuery);
  if (q.has("delete")) return perform(op::DeleteObjects, &Server::handleDeleteObjects, w, r);
  // A browser form upload: the key and its signature are fields of the form.
  if (formBoundary(r.headers.get("Content-Type")))
    return perform(op::PostObject, &Server::handlePostObject, w, r);
  handleAccessDenied(w, r);
}

void Server::handleObjectGet(http::ResponseWriter& w, http::Request& r) {
  const auto q = util::Query::parse(r.rawQuery);
  // Must come before denied(), which would refuse the same query because of its "tagging".
  if (tagsRead(q))
    return perform(op::GetObjectTagging, &Server::handleGetObjectTagging, w, r);
  if (denied(q)) return handleAccessDenied(w, r);
  if (q.has("uploadId")) return perform(op::ListParts, &Server::handleListParts, w, r);
  perform(op::GetObject, &Server::handleGetObject, w, r);
}

void Server::handleObjectPut(http::ResponseWriter& w, http::Request& r) {
  const auto q = util::Query::parse(r.rawQuery);
  if (denied(q)) return handleAccessDenied(w, r);
  // An empty header counts as absent.
  const bool copy = !r.headers.get("x-amz-copy-source").empty();
  // Tested before the copy header alone, because UploadPartCopy and CopyObject both carry it and
  // only these two parameters tell them apart.
  if (q.has("partNumber") && q.has("uploadId")) {
    if (copy) return perform(op::UploadPartCopy, &Server::handleUploadPartCopy, w, r);
    return perform(op::UploadPart, &Server::handleUploadPart, w, r);
  }
  // Comes before the copy test, so a request with both is a rename and its copy source is not
  // used.
  if (q.has("renameObject")) return perform(op::RenameObject, &Server::handleRenameObject, w, r);
  if (copy) return perform(op::CopyObject, &Server::handleCopyObject, w, r);
  perform(op::PutObject, &Server::handlePutObject, w, r);
}

// Unlike the other object methods, a POST has no default operation: one that neither starts nor
// completes a multipart upload is refused.
void Server::handleObjectPost(http::ResponseWriter& w, http::Request& r) {
  const auto q = util::Query::parse(r.rawQuery);
  if (denied(q)) return handleAccessDenied(w, r);
  if (q.has("uploads"))
    return perform(op::CreateMultipartUpload, &Server::handleCreateMultipartUpload, w, r);
  if (q.has("uploadId"))
    return perform(op::CompleteMultipartUpload, &Server::handleCompleteMultipartUpload, w, r);
  handleAccessDenied(w, r);
}

void Server::handleObjectDelete(http::ResponseWriter& w, http::Request& r) {
  const auto q = util::Query::parse(r.rawQuery);
  if (denied(q)) return handleAccessDenied(w, r);
  // Must be decided before the default: an abort that fell through would delete the object at the
  // key instead of dropping the unfinished upload.
  if (q.has("uploadId"))
    return perform(op::AbortMultipartUpload, &Server::handleAbortMultipartUpload, w, r);
  perform(op::DeleteObject, &Server::handleDeleteObject, w, r);
}

}  // namespace quarlo::s3api
