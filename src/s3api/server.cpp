/*
 * Builds the S3 front end from a configuration and frames each request it serves. NewServer opens
 * the buckets, registers the routes and only then starts on the sweeper, which works on those
 * buckets; a failure on the way goes through Close. serveHTTP wraps the response writer and the
 * request body in small recorders, runs the router inside an exception barrier, and afterwards
 * logs from what the recorders and the request's notes collected.
 */
#include "s3api/server.h"

#include <chrono>
#include <string_view>

#include "http/contained.h"
#include "s3api/operations.h"
#include "s3api/respond.h"
#include "storage/bucket.h"
#include "storage/meta_cache.h"
#include "util/query.h"
#include "util/random.h"
#include "util/text.h"

namespace quarlo::s3api {

namespace {

// Records the status a handler answered with; 200 when it wrote a body without one.
class statusWriter : public http::ResponseWriter {
 public:
  explicit statusWriter(http::ResponseWriter& w) : w_(w) {}

  int recordedStatus = 200;  // the status the log shows
  bool wroteHeader = false;  // something was sent: the frame can no longer answer

  // Interface http::ResponseWriter
  util::Headers& header() override { return w_.header(); }
  void writeHeader(int code) override {
    // Only the first status is kept for the log; a later call is still forwarded but does not
    // change the record.
    if (!wroteHeader) recordedStatus = code;
    wroteHeader = true;
    w_.writeHeader(code);
  }
  [[nodiscard]] util::Result<size_t> write(std::string_view data) override {
    // A body sent before any writeHeader leaves recordedStatus at its default of 200. Setting the
    // flag also stops serveHTTP from adding an error document to a reply already begun.
    wroteHeader = true;
    return w_.write(data);
  }
  [[nodiscard]] util::Result<uint64_t> sendFile(int fd, uint64_t offset, uint64_t length) override {
    wroteHeader = true;
    return w_.sendFile(fd, offset, length);
  }
  [[nodiscard]] util::Status flush() override {
    wroteHeader = true;
    return w_.flush();
  }
  bool headerWritten() const override { return w_.headerWritten(); }
  int status() const override { return w_.status(); }
  uint64_t bytesWritten() const override { return w_.bytesWritten(); }

 private:
  http::ResponseWriter& w_;
};

// Counts the request body bytes the handler reads into the request's notes, for as
// long as it lives; then the request reads its own body again.
class bodyCounter : public util::Reader {
 public:
  // The current body is saved in the initializer list before this object takes its place; in the
  // other order read would end up calling itself.
  explicit bodyCounter(http::Request& r) : r_(r), body_(r.body()) { r_.setBody(*this); }
  // The counter is a local of serveHTTP and the request outlives it, so the original body must be
  // put back before the counter is gone.
  ~bodyCounter() override { r_.setBody(body_); }
  // A copy would put the original body back when destroyed, ending the count early.
  bodyCounter(const bodyCounter&) = delete;
  bodyCounter& operator=(const bodyCounter&) = delete;

  // Interface util::Reader
  [[nodiscard]] util::Result<size_t> read(std::span<char> buf) override {
    auto n = body_.read(buf);
    // A failed read adds nothing; its error goes to the handler unchanged.
    if (n) r_.notes.bodyBytesRead += *n;
    return n;
  }

 private:
  http::Request& r_;
  util::Reader& body_;
};

// The raw query with the values of presigned signatures and session tokens cut out,
// so that neither reaches the log (Signature V4 and V2 names alike).
std::string redactedQuery(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t start = 0;
  // Using <= gives the empty piece after a trailing "&" its own pass, so "a=1&" comes out
  // unchanged. An empty query takes one pass and stays empty.
  while (start <= raw.size()) {
    size_t amp = raw.find('&', start);
    if (amp == std::string_view::npos) amp = raw.size();
    std::string_view piece = raw.substr(start, amp - start);
    if (start > 0) out.push_back('&');
    size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    // The name is decoded only for the comparison, so an escaped spelling such as
    // "X-Amz-Signatur%65" is caught as well; the output keeps the raw name.
    std::string decoded = util::urlDecode(key);
    if (eq != std::string_view::npos &&
        (decoded == "X-Amz-Signature" || decoded == "X-Amz-S3session-Token" ||
         decoded == "Signature" || util::equalFold(decoded, "x-amz-security-token"))) {
      // Keeps the name and the equals sign: "a=1&X-Amz-Signature=ff&b=2" becomes
      // "a=1&X-Amz-Signature=&b=2".
      out.append(piece.substr(0, eq + 1));
    } else {
      out.append(piece);
    }
    start = amp + 1;
  }
  return out;
}

}  // namespace

namespace {

// What a bucket reports goes to the log, named by its bucket.
storage::BucketOptions bucketOptions(const config::Bucket& b,
                                     const std::shared_ptr<logging::Logger>& logger) {
  storage::BucketOptions o;
  o.Fsync = b.Fsync;
  // Each callback holds its own copy of the logger pointer and the bucket name, so it depends on
  // neither the configuration nor the Server staying alive.
  o.Events.StaleRecord = [logger, name = b.Name](std::string_view key) {
    logger->Warn("metadata record does not describe its object; described from its content",
                 {{"bucket", name}, {"key", key}});
  };
  o.Events.RemovedTempFile = [logger, name = b.Name](std::string_view path) {
    logger->Info("removed stale temporary file", {{"bucket", name}, {"path", path}});
  };
  o.Events.RemovedUpload = [logger, name = b.Name](std::string_view id, std::string_view key) {
    logger->Info("removed abandoned multipart upload",
                 {{"bucket", name}, {"upload_id", id}, {"key", key}});
  };
  return o;
}

}  // namespace

std::string newRequestID() { return util::randomHex(8); }

const std::string& requestID(const http::Request& r) { return r.requestID; }

std::pair<std::string_view, std::string_view> splitBucketKey(const http::Request& r) {
  return {r.pathValue("bucket"), r.pathValue("key")};
}

Server::Server(std::shared_ptr<logging::Logger> logger)
    : logger(std::move(logger)), now(&util::now) {}

util::Result<std::shared_ptr<Server>> Server::NewServer(const config::Config& cfg,
                                                        std::shared_ptr<logging::Logger> logger) {
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  std::shared_ptr<Server> s(new Server(std::move(logger)));
  s->verifyOptions = {cfg.General.MaxPresignedExpiresSeconds, cfg.General.SignatureV2};
  s->buckets.reserve(cfg.Buckets.size());
  for (const auto& b : cfg.Buckets) {
    auto opened = storage::OpenBucket(b.Name, b.Path, bucketOptions(b, s->logger));
    if (!opened) {
      // Closes the buckets opened in earlier rounds; the one that failed was never added to the
      // map. No sweeper exists yet, which is why Close tests for one.
      s->Close();
      return util::Fail(util::Error::Wrap("opening bucket " + util::quote(b.Name), opened.error()));
    }
    bucketHandler h{std::move(*opened), std::make_unique<auth::BucketAuth>(b), b.Cors};
    s->buckets.emplace(b.Name, std::move(h));
    s->bucketOrder.push_back(b.Name);
  }
  if (auto st = s->buildRouter(); !st) {
    s->Close();
    return util::Fail(st.error());
  }
  std::vector<Sweeper::Target> targets;
  for (const auto& b : cfg.Buckets) {
    // The sweeper gets plain pointers to buckets that the map owns, so it has to stop before they
    // are closed or destroyed.
    targets.push_back(
        {s->buckets.at(b.Name).storage.get(), std::chrono::hours(b.AbandonedUploadHours)});
  }
  s->sweeper = std::make_unique<Sweeper>(std::move(targets), s->logger);
  // The buckets share the process's cache; a reload gives it the new budget.
  storage::MetaCache::Process()->SetBudget(
      static_cast<std::size_t>(cfg.General.MetadataCacheBytes));
  return s;
}

void Server::Close() {
  // The sweep uses the buckets: it ends first.
  if (sweeper) sweeper->Stop();
  // A close error is dropped so that the remaining buckets are still closed. The entries stay in
  // the map, so a handler still running does not lose its bucketHandler while the Server lives.
  for (auto& [name, h] : buckets) (void)h.storage->Close();
}

// The pointers are borrowed: they are valid only as long as this Server is, and Close closes the
// buckets behind them.
std::map<std::string, storage::Bucket*> Server::Buckets() const {
  std::map<std::string, storage::Bucket*> out;
  for (const auto& [name, h] : buckets) out.emplace(name, h.storage.get());
  return out;
}

// Returns nullptr for a name that is not configured. The pointer refers into the map itself, so it
// would dangle if the entry were ever erased.
bucketHandler* Server::findBucket(std::string_view name) {
  auto it = buckets.find(std::string(name));
  return it == buckets.end() ? nullptr : &it->second;
}

util::Status Server::buildRouter() {
  struct Route {
    const char* method;
    const char* pattern;
    Method handler;
    std::string_view operation;  // empty for a dispatcher, which names its own
  };
  static constexpr Route kRoutes[] = {
      {"GET", "/", &Server::handleListBuckets, op::ListBuckets},
      {"HEAD", "/{bucket}", &Server::handleHeadBucket, op::HeadBucket},
      {"GET", "/{bucket}", &Server::handleBucketGet, {}},
      {"POST", "/{bucket}", &Server::handleBucketPost, {}},
      {"PUT", "/{bucket}", &Server::handleAccessDenied, {}},
      {"DELETE", "/{bucket}", &Server::handleAccessDenied, {}},
      {"GET", "/{bucket}/{key...}", &Server::handleObjectGet, {}},
      {"HEAD", "/{bucket}/{key...}", &Server::handleHeadObject, op::HeadObject},
      {"PUT", "/{bucket}/{key...}", &Server::handleObjectPut, {}},
      {"POST", "/{bucket}/{key...}", &Server::handleObjectPost, {}},
      {"DELETE", "/{bucket}/{key...}", &Server::handleObjectDelete, {}},
      {"OPTIONS", "/{bucket}", &Server::handlePreflightRequest, op::PreflightRequest},
      {"OPTIONS", "/{bucket}/{key...}", &Server::handlePreflightRequest, op::PreflightRequest},
  };
  // Clients such as s3cmd and the JavaScript SDK address the bucket as "/bucket/".
  // That path is the bucket, not the object with the empty key: each bucket route is
  // registered a second time with the trailing slash, which outranks the object
  // route "/{bucket}/{key...}" for that path alone ("/bucket/a/" stays an object).
  constexpr std::string_view kBucketPattern = "/{bucket}";
  constexpr std::string_view kBucketSlashPattern = "/{bucket}/";
  for (const auto& route : kRoutes) {
    Method m = route.handler;
    std::string_view operation = route.operation;
    // The lambda copies the method pointer and the operation name but holds this as a plain
    // pointer, which suffices because the router is a member of the same Server.
    auto handler = [this, m, operation](http::ResponseWriter& w, http::Request& r) {
      serveRoute(m, operation, w, r);
    };
    if (auto st = mux.handleFunc(route.method, route.pattern, handler); !st) return st;
    // Compares text, not addresses, since kBucketPattern is a string_view. "HEAD /photos/" thus
    // reaches handleHeadBucket through the second registration.
    if (route.pattern != kBucketPattern) continue;
    if (auto st = mux.handleFunc(route.method, kBucketSlashPattern, handler); !st) return st;
  }
  return {};
}

void Server::serveHTTP(http::ResponseWriter& w, http::Request& r) {
  r.requestID = newRequestID();
  // Set before routing, while no header can have been sent, so that error replies carry the ID
  // too.
  w.header().set("X-Amz-Request-Id", r.requestID);
  // The steady clock keeps the duration right when the wall clock is adjusted; the replaceable
  // clock in now plays no part here.
  const auto start = std::chrono::steady_clock::now();
  statusWriter sw(w);
  bodyCounter counted(r);
  auto panic = http::runContained([&] { mux.serveHTTP(sw, r); });
  // Read after routing because the router is what binds these path values; a route without them
  // leaves both empty.
  const auto [bucket, key] = splitBucketKey(r);
  if (panic) {
    // The one record of a failed request: the frame answers 500 below.
    logger->Error("panic handling request", {{"error", *panic},
                                             {"path", r.path},
                                             {"request_id", r.requestID},
                                             {"operation", r.notes.operation},
                                             {"bucket", bucket},
                                             {"key", key}});
    // Once any part of the reply has gone out, a 500 can no longer replace it and the log record
    // is all that remains. The return below also skips the two log records that follow.
    if (!sw.wroteHeader) writeError(sw, r, errorCode::InternalError, "An internal error occurred");
    return;
  }
  if (sw.recordedStatus >= 500) {
    // A plain 500 is logged as an error and any higher status, such as 503, as a warning. The
    // cause comes from the request's notes, where writeError and writeStatusOnly put it for 5xx
    // codes.
    logger->Log(sw.recordedStatus == 500 ? logging::Level::Error : logging::Level::Warn,
                "request failed",
                {{"request_id", r.requestID},
                 {"operation", r.notes.operation},
                 {"bucket", bucket},
                 {"key", key},
                 {"status", sw.recordedStatus},
                 {"error", r.notes.failureCause}});
  }
  // The check spares the query redaction and the building of the fields when TRACE is off.
  if (logger->Enabled(logging::Level::Trace)) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // The raw query must pass through redactedQuery here. request_bytes is what was actually read
    // from the body, so it falls short of the length sent when a handler stops early.
    logger->Trace("request", {{"method", r.method},
                              {"path", r.path},
                              {"query", redactedQuery(r.rawQuery)},
                              {"status", sw.recordedStatus},
                              {"duration_ms", static_cast<std::int64_t>(ms)},
                              {"request_id", r.requestID},
                              {"operation", r.notes.operation},
                              {"remote_addr", r.remoteAddr},
                              {"access_key_id", r.notes.accessKeyID},
                              {"request_bytes", static_cast<std::int64_t>(r.notes.bodyBytesRead)},
                              {"response_bytes", static_cast<std::int64_t>(sw.bytesWritten())},
                              {"user_agent", r.headers.get("User-Agent")}});
  }
}

}  // namespace quarlo::s3api
