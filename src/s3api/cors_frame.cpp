// CORS in the request frame: the Access-Control-* headers on every answer of a bucket
// with CORS rules (errors and 304s included), and the preflight (OPTIONS) handler.
#include <string>

#include "s3api/cors.h"
#include "s3api/respond.h"
#include "s3api/server.h"

namespace quarlo::s3api {

namespace {

// Adds the CORS headers of `rule` just before the head of the answer is fixed, when
// the handler's own headers (for exposed patterns such as "x-amz-meta-*") are known.
class corsWriter : public http::ResponseWriter {
 public:
  corsWriter(http::ResponseWriter& w, const config::CorsRule* rule, std::string_view origin)
      : w_(w), rule_(rule), origin_(origin) {}

  // Interface http::ResponseWriter
  util::Headers& header() override { return w_.header(); }
  void writeHeader(int code) override {
    commit();
    w_.writeHeader(code);
  }
  [[nodiscard]] util::Result<size_t> write(std::string_view data) override {
    commit();
    return w_.write(data);
  }
  [[nodiscard]] util::Result<uint64_t> sendFile(int fd, uint64_t offset, uint64_t length) override {
    commit();
    return w_.sendFile(fd, offset, length);
  }
  [[nodiscard]] util::Status flush() override {
    commit();
    return w_.flush();
  }
  bool headerWritten() const override { return w_.headerWritten(); }
  int status() const override { return w_.status(); }
  uint64_t bytesWritten() const override { return w_.bytesWritten(); }

 private:
  void commit() {
    if (done_) return;
    done_ = true;
    util::Headers& h = w_.header();
    h.set("Vary", std::string(kCorsVary));
    if (rule_ != nullptr) setCorsResponseHeaders(h, *rule_, origin_, h);
  }

  http::ResponseWriter& w_;
  const config::CorsRule* rule_;  // the rule admitting the request; nullptr: none
  std::string_view origin_;
  bool done_ = false;
};

}  // namespace

void Server::serveRoute(Method handler, std::string_view operation, http::ResponseWriter& w,
                        http::Request& r) {
  const bucketHandler* h = findBucket(splitBucketKey(r).first);
  if (h == nullptr || h->cors.empty()) {
    if (!operation.empty()) return perform(operation, handler, w, r);
    return (this->*handler)(w, r);
  }
  const std::string& origin = r.headers.get("Origin");
  corsWriter cw(w, origin.empty() ? nullptr : matchCorsRule(h->cors, origin, r.method), origin);
  if (!operation.empty()) return perform(operation, handler, cw, r);
  (this->*handler)(cw, r);
}

void Server::handlePreflightRequest(http::ResponseWriter& w, http::Request& r) {
  const bucketHandler* h = findBucket(splitBucketKey(r).first);
  if (h == nullptr) return writeError(w, r, errNoSuchBucket);
  preflightAnswer a = decidePreflight(h->cors, r.headers);
  if (a.status != 200) return writeError(w, r, a.error);
  for (const auto& [name, value] : a.headers.fields()) w.header().set(name, value);
  w.header().set("Content-Length", "0");
  w.writeHeader(200);
}

}  // namespace quarlo::s3api
