// The S3 front end for one loaded configuration.
//
// A Server owns one storage Bucket and one BucketAuth per configured bucket and the
// route table; session tokens are sealed, so it keeps no session state. Every S3 request enters through serveHTTP, which
// gives it a request ID, routes it, logs it at TRACE and contains any exception a
// handler throws. A reload builds a new Server and closes the old one.
//
// Thread-safety: immutable once NewServer returns (the storage buckets guard
// themselves); serveHTTP runs concurrently on every connection.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "auth/access.h"
#include "auth/caller.h"
#include "auth/request.h"
#include "config/config.h"
#include "http/handler.h"
#include "http/router.h"
#include "logging/logger.h"
#include "s3api/errors.h"
#include "s3api/list_format.h"
#include "s3api/sweeper.h"
#include "storage/bucket.h"
#include "util/timefmt.h"

namespace quarlo::s3api {

struct bucketHandler {
  std::unique_ptr<storage::Bucket> storage;
  std::unique_ptr<auth::BucketAuth> auth;
  std::vector<config::CorsRule> cors;  // in configuration order; empty: no CORS
};

// The bucket of a request and its caller, who holds at least the level asked for.
struct authorizedBucket {
  bucketHandler* handler = nullptr;
  auth::Caller caller;
};

// What resolveObject found for an object request.
struct resolvedObject {
  std::string bucket;
  std::string key;
  bucketHandler* handler = nullptr;
  auth::Caller caller;  // what a streaming upload body is checked with
};

// The source of a copy, in a bucket the caller may read.
struct copySource {
  storage::Bucket* bucket = nullptr;
  std::string key;
};

class Server : public http::Handler {
 public:
  using ClockFn = std::function<util::TimePoint()>;

  // Opens every configured bucket in order; on failure closes those opened so far and
  // fails with "opening bucket %q: %w".
  [[nodiscard]] static util::Result<std::shared_ptr<Server>> NewServer(
      const config::Config& cfg, std::shared_ptr<logging::Logger> logger);

  // Closes every storage bucket; requests still running are not waited for.
  void Close();
  // The storage bucket of every configured bucket, by name.
  std::map<std::string, storage::Bucket*> Buckets() const;

  // Interface http::Handler: the request frame.
  void serveHTTP(http::ResponseWriter& w, http::Request& r) override;

  // Tests replace the clock.
  void setClock(ClockFn clock) { now = std::move(clock); }

 private:
  explicit Server(std::shared_ptr<logging::Logger> logger);

  [[nodiscard]] util::Status buildRouter();
  bucketHandler* findBucket(std::string_view name);

  // Authentication and object resolution (authenticate.cpp, object_common.cpp).
  // The caller of a request for the bucket of `h`, verified once: on success a level
  // above AccessNone (AccessRead and the zero Identity for an unsigned reader); on
  // failure the error to answer with. Writes nothing.
  [[nodiscard]] std::expected<auth::Caller, apiError> authenticate(const http::Request& r,
                                                                   const bucketHandler& h);
  // The request's bucket and its caller when the caller holds at least `need`;
  // otherwise NoSuchBucket, the error of authenticate, or AccessDenied. Writes nothing.
  [[nodiscard]] std::expected<authorizedBucket, apiError> authorizeBucket(const http::Request& r,
                                                                          auth::Access need);
  // authorizeBucket for the bucket operations: on failure writes the error document and
  // returns nullopt.
  std::optional<authorizedBucket> bucketAccess(http::ResponseWriter& w, const http::Request& r,
                                               auth::Access need);
  // authorizeBucket for the object operations, then the key's presence: on failure
  // writes the error (only its status for HEAD) and returns nullopt.
  std::optional<resolvedObject> resolveObject(http::ResponseWriter& w, const http::Request& r,
                                              auth::Access need, bool head);
  // The object "x-amz-copy-source" names for a copy into the bucket of `dst`. The
  // caller may read it when it is in that bucket or in one open to unsigned reading
  // (a key belongs to one bucket only). On failure writes InvalidArgument (a header
  // without a key, a key of a refused form), NoSuchBucket or AccessDenied and returns
  // nullopt (copy_rename.cpp).
  std::optional<copySource> resolveCopySource(http::ResponseWriter& w, const http::Request& r,
                                              const resolvedObject& dst);

  using Method = void (Server::*)(http::ResponseWriter&, http::Request&);
  // Notes `operation` (a name of operations.h) on the request, then runs `handler`.
  void perform(std::string_view operation, Method handler, http::ResponseWriter& w,
               http::Request& r);
  // Runs the route's handler (through perform when `operation` is set); for a bucket
  // with CORS rules its every answer carries their Access-Control-* headers (cors_frame.cpp).
  void serveRoute(Method handler, std::string_view operation, http::ResponseWriter& w,
                  http::Request& r);
  // OPTIONS on a bucket or object: the CORS preflight, answered without authentication.
  void handlePreflightRequest(http::ResponseWriter& w, http::Request& r);

  // Dispatchers (dispatch.cpp).
  void handleBucketGet(http::ResponseWriter& w, http::Request& r);
  void handleBucketPost(http::ResponseWriter& w, http::Request& r);
  void handleObjectGet(http::ResponseWriter& w, http::Request& r);
  void handleObjectPut(http::ResponseWriter& w, http::Request& r);
  void handleObjectPost(http::ResponseWriter& w, http::Request& r);
  void handleObjectDelete(http::ResponseWriter& w, http::Request& r);
  void handleAccessDenied(http::ResponseWriter& w, http::Request& r);

  // Operations, one file per family.
  void handleListBuckets(http::ResponseWriter& w, http::Request& r);
  void handleHeadBucket(http::ResponseWriter& w, http::Request& r);
  void handleListObjects(http::ResponseWriter& w, http::Request& r);
  void handleListObjectsV2(http::ResponseWriter& w, http::Request& r);
  void handleListObjectVersions(http::ResponseWriter& w, http::Request& r);
  // The start of every listing: the bucket readable by the caller, the request's query
  // and the key encoding it asks for; nullopt after the error was written.
  struct listingStart {
    bucketHandler* handler;
    util::Query query;
    keyEncoding enc;
  };
  std::optional<listingStart> listCommon(http::ResponseWriter& w, http::Request& r);
  void handleGetObject(http::ResponseWriter& w, http::Request& r);
  void handleHeadObject(http::ResponseWriter& w, http::Request& r);
  void handlePutObject(http::ResponseWriter& w, http::Request& r);
  void handleDeleteObject(http::ResponseWriter& w, http::Request& r);
  void handleCopyObject(http::ResponseWriter& w, http::Request& r);
  void handleRenameObject(http::ResponseWriter& w, http::Request& r);
  void handleDeleteObjects(http::ResponseWriter& w, http::Request& r);
  void handleCreateMultipartUpload(http::ResponseWriter& w, http::Request& r);
  void handleUploadPart(http::ResponseWriter& w, http::Request& r);
  void handleUploadPartCopy(http::ResponseWriter& w, http::Request& r);
  void handleCompleteMultipartUpload(http::ResponseWriter& w, http::Request& r);
  void handleAbortMultipartUpload(http::ResponseWriter& w, http::Request& r);
  void handleListParts(http::ResponseWriter& w, http::Request& r);
  void handleGetObjectTagging(http::ResponseWriter& w, http::Request& r);
  void handleListMultipartUploads(http::ResponseWriter& w, http::Request& r);
  void handleCreateSession(http::ResponseWriter& w, http::Request& r);
  void handlePostObject(http::ResponseWriter& w, http::Request& r);

  http::Router mux;
  std::unordered_map<std::string, bucketHandler> buckets;
  std::vector<std::string> bucketOrder;  // configuration order
  std::shared_ptr<logging::Logger> logger;
  auth::VerifyOptions verifyOptions;  // the presigned lifetime limit, Signature V2 on or off
  ClockFn now;
  // Removes leftovers of interrupted work in the background; stopped by Close.
  std::unique_ptr<Sweeper> sweeper;
};

// Request helpers shared by the handlers.

// The bucket name and key the router bound (empty where the route has none).
std::pair<std::string_view, std::string_view> splitBucketKey(const http::Request& r);
// The request ID the frame stored, or "".
const std::string& requestID(const http::Request& r);
// The parts of the request that signature verification reads.
auth::RequestView requestView(const http::Request& r);
// A fresh request ID: 16 lower-case hex characters from 8 random bytes.
std::string newRequestID();

}  // namespace quarlo::s3api
