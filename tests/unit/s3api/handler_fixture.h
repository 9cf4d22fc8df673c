// A front end over two temporary buckets, driven through serveHTTP without sockets:
// "data" (a read-write and a read-only key) and "public" (web access, anonymous
// reads). Requests are built as the HTTP layer builds them and, when a key is given,
// signed with the system's own canonical forms at a fixed time the server's clock
// agrees with.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/canonical.h"
#include "auth/values.h"
#include "config/config.h"
#include "http/recorder.h"
#include "http/request.h"
#include "logging/logger.h"
#include "logging/writer.h"
#include "s3api/server.h"
#include "util/digest.h"
#include "util/query.h"
#include "../testing/tempdir.h"

namespace quarlo::s3api::testing {

struct Key {
  std::string id, secret;
};
inline const Key kRW{"AKIDREADWRITE", "rw-secret"};
inline const Key kRO{"AKIDREADONLY", "ro-secret"};
inline const Key kAnonymous{};

inline constexpr std::string_view kAmzDate = "20250603T140509Z";

struct Response {
  int code = 0;
  util::Headers headers;
  std::string body;
};

class nullSink : public logging::Sink {
 public:
  void WriteRecord(std::string_view) override {}
};

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Config cfg;
    config::Bucket data{"data", dir / "data", false,
                        {{"read-write", kRW.id, kRW.secret}, {"read-only", kRO.id, kRO.secret}}};
    config::Bucket pub{"public", dir / "public", true, {{"read-write", "AKIDOTHER", "other"}}};
    cfg.Buckets = {data, pub};
    auto logger = std::make_shared<logging::Logger>(logging::Level::Info,
                                                     std::make_shared<nullSink>());
    auto s = Server::NewServer(cfg, logger);
    ASSERT_TRUE(s) << s.error().message();
    srv = *s;
    auto t = auth::parseAmzDate(kAmzDate);
    const util::TimePoint at{std::chrono::seconds(t->Seconds)};
    srv->setClock([at] { return at; });
  }
  void TearDown() override {
    if (srv) srv->Close();
  }

  // One request through the frame and the router. `target` is the path and query as
  // sent; `headers` are added as given.
  Response call(std::string method, std::string target, const Key& key = kRW,
                std::vector<std::pair<std::string, std::string>> headers = {},
                std::string body = {}) {
    http::Request r;
    r.method = std::move(method);
    r.target = target;
    const size_t q = target.find('?');
    r.rawPath = target.substr(0, q);
    if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
    r.path = util::percentDecode(r.rawPath, false).value_or(r.rawPath);
    r.host = "127.0.0.1:9000";
    r.headers.add("Host", r.host);
    for (auto& [k, v] : headers) r.headers.add(k, v);
    util::StringReader bodyReader(body);
    r.setBody(bodyReader);
    r.contentLength = static_cast<int64_t>(body.size());
    if (!key.id.empty()) sign(r, key);
    http::ResponseRecorder w;
    srv->serveHTTP(w, r);
    return Response{w.code(), w.sentHeader(), w.body()};
  }

  std::string read(const std::string& rel) const { return quarlo::testing::readFile(dir / rel); }

  quarlo::testing::TempDir dir;
  std::shared_ptr<Server> srv;

 private:
  static void sign(http::Request& r, const Key& key) {
    r.headers.set("X-Amz-Date", std::string(kAmzDate));
    if (!r.headers.has("X-Amz-Content-Sha256")) r.headers.set("X-Amz-Content-Sha256", "UNSIGNED-PAYLOAD");
    const std::vector<std::string> names{"host", "x-amz-content-sha256", "x-amz-date"};
    const auth::CredentialParts c{key.id, std::string(kAmzDate.substr(0, 8)), "us-east-1", "s3"};
    const auth::RequestView view{r.method, r.rawPath, r.rawQuery, r.headers, r.host};
    const auto canonical = auth::buildCanonicalRequest(view, util::Query::parse(r.rawQuery), names,
                                                       r.headers.get("X-Amz-Content-Sha256"));
    const std::string sig = auth::requestSignature(key.secret, c, kAmzDate, canonical);
    r.headers.set("Authorization", "AWS4-HMAC-SHA256 Credential=" + key.id + "/" + c.Date +
                                       "/us-east-1/s3/aws4_request, "
                                       "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                                       "Signature=" + sig);
  }
};

}  // namespace quarlo::s3api::testing
