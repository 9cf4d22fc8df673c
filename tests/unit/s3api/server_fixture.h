// A front end on temporary bucket directories, driven without sockets: requests are
// built by hand, signed with the auth module's canonical forms at a fixed instant
// (the server's clock is set to it), and answered into a ResponseRecorder.
//
// Buckets: "data" (RW read-write, RO read-only) and "public" (web access, OTHER
// read-write).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "auth/canonical.h"
#include "auth/testutil.h"
#include "config/config.h"
#include "http/recorder.h"
#include "http/request.h"
#include "logging/logger.h"
#include "s3api/server.h"
#include "testing/tempdir.h"
#include "util/digest.h"
#include "util/reader.h"

namespace quarlo::s3api::servertest {

struct Key {
  std::string id, secret;
};

inline const Key RW{"AKIDREADWRITE0000001", "rw-secret-0123456789abcdefghijklmnopqrst"};
inline const Key RO{"AKIDREADONLY00000001", "ro-secret-0123456789abcdefghijklmnopqrst"};
inline const Key OTHER{"AKIDOTHERBUCKET00001", "other-secret-0123456789abcdefghijklmnop"};

inline constexpr std::string_view kAmzDate = "20250603T140509Z";

// One request to send: the target is the path and query exactly as sent.
struct Call {
  using HeaderList = std::vector<std::pair<std::string, std::string>>;
  Call(std::string method, std::string target, std::string body = {}, std::optional<Key> key = RW,
       HeaderList headers = {})
      : method(std::move(method)),
        target(std::move(target)),
        body(std::move(body)),
        key(std::move(key)),
        headers(std::move(headers)) {}

  std::string method, target, body;
  std::optional<Key> key;  // nullopt: unsigned
  HeaderList headers;
  std::string sessionToken;            // sent (and signed) as X-Amz-S3session-Token
  util::Reader* bodyReader = nullptr;  // when set, the body is read from it instead
  bool lengthMissing = false;          // sent with neither Content-Length nor Transfer-Encoding
  // When not empty (and the call is signed), the body is these chunks and the final
  // empty one, sent aws-chunked, their signatures chained from the request's and made
  // with `chunkSecret`, or with the key's secret when that is empty.
  std::vector<std::string> chunks;
  std::string chunkSecret;
};

// The aws-chunked body of `chunks` and the final empty chunk, signed as clients sign
// them: a chain from `seed` (the request signature) with the key of `secret`.
inline std::string signedChunks(const std::vector<std::string>& chunks, std::string seed,
                                std::string_view secret) {
  const std::string date(kAmzDate.substr(0, 8));
  const auth::SigningKey key = auth::deriveSigningKey(secret, date, "us-east-1", "s3");
  const std::string prefix = "AWS4-HMAC-SHA256-PAYLOAD\n" + std::string(kAmzDate) + "\n" +
                             auth::credentialScope(date, "us-east-1", "s3") + "\n";
  std::vector<std::string_view> all(chunks.begin(), chunks.end());
  all.emplace_back();
  std::string out;
  for (std::string_view data : all) {
    seed = auth::signatureHex(
        key, prefix + seed + "\n" + std::string(auth::kEmptySHA256) + "\n" + util::sha256Hex(data));
    char size[32];
    std::snprintf(size, sizeof size, "%zx", data.size());
    out += std::string(size) + ";chunk-signature=" + seed + "\r\n" + std::string(data) + "\r\n";
  }
  return out;
}

// One row of a table of requests: what must come back. An empty `code` expects no
// error document; an empty `message` is not checked.
struct Expect {
  std::string name;
  Call call;
  int status;
  std::string code;
  std::string message = {};
};

// The text of the first element `name` in `doc`, or "".
inline std::string elementText(const std::string& doc, const std::string& name) {
  size_t a = doc.find("<" + name + ">");
  if (a == std::string::npos) return {};
  a += name.size() + 2;
  size_t b = doc.find("</" + name + ">", a);
  return b == std::string::npos ? std::string() : doc.substr(a, b - a);
}

// The texts of every element `name` in `doc`, in order.
inline std::vector<std::string> elementTexts(const std::string& doc, const std::string& name) {
  std::vector<std::string> out;
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  for (size_t a = doc.find(open); a != std::string::npos; a = doc.find(open, a)) {
    a += open.size();
    size_t b = doc.find(close, a);
    if (b == std::string::npos) break;
    out.push_back(doc.substr(a, b - a));
  }
  return out;
}

// True when `s` is `n` lower-case hexadecimal digits.
inline bool lowerHex(std::string_view s, size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Config cfg;
    config::Bucket data{"data",
                        dir.path() + "/data",
                        false,
                        {{"read-write", RW.id, RW.secret}, {"read-only", RO.id, RO.secret}}};
    config::Bucket pub{
        "public", dir.path() + "/public", true, {{"read-write", OTHER.id, OTHER.secret}}};
    cfg.Buckets = {data, pub};
    logger = std::make_shared<logging::Logger>(logging::Level::Error, logSink);
    auto s = Server::NewServer(cfg, logger);
    ASSERT_TRUE(s) << s.error().message();
    server = *s;
    server->setClock([] { return auth::testing::at(kAmzDate); });
  }
  void TearDown() override {
    if (server) server->Close();
  }

  http::ResponseRecorder send(const Call& c) {
    auth::testing::TestRequest t;
    t.method = c.method;
    size_t q = c.target.find('?');
    t.path = c.target.substr(0, q);
    t.query = q == std::string::npos ? "" : c.target.substr(q + 1);
    t.host = "127.0.0.1:9000";
    for (const auto& [k, v] : c.headers) t.headers.add(k, v);
    std::string body = c.body;
    if (c.key) {
      t.headers.set("X-Amz-Content-Sha256",
                    c.chunks.empty() ? "UNSIGNED-PAYLOAD" : "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
      std::vector<std::string> names = {"host", "x-amz-content-sha256", "x-amz-date"};
      if (!c.sessionToken.empty()) {
        t.headers.set("X-Amz-S3session-Token", c.sessionToken);
        names.push_back("x-amz-s3session-token");
      }
      std::string seed = auth::testing::signHeader(t, kAmzDate, names, c.key->id, c.key->secret);
      if (!c.chunks.empty()) {
        body = signedChunks(c.chunks, std::move(seed),
                            c.chunkSecret.empty() ? c.key->secret : c.chunkSecret);
      }
    }

    http::Request r;
    r.method = t.method;
    r.target = c.target;
    r.rawPath = t.path;
    r.path = util::urlDecode(t.path);  // targets in these tests hold no '+'
    r.rawQuery = t.query;
    r.host = t.host;
    r.headers = t.headers;
    r.contentLength = static_cast<int64_t>(body.size());
    r.lengthMissing = c.lengthMissing;
    util::StringReader bodyReader(body);
    r.setBody(c.bodyReader != nullptr ? *c.bodyReader : bodyReader);
    http::ResponseRecorder w;
    server->serveHTTP(w, r);
    return w;
  }

  // Sends each request in order and checks its answer.
  void expectAll(std::span<const Expect> cases) {
    for (const Expect& c : cases) {
      auto w = send(c.call);
      EXPECT_EQ(w.code(), c.status) << c.name << ": " << w.body();
      EXPECT_EQ(elementText(w.body(), "Code"), c.code) << c.name;
      if (!c.message.empty()) {
        EXPECT_EQ(elementText(w.body(), "Message"), c.message) << c.name;
      }
    }
  }

  // The file content of `key` in bucket "data", or nullopt when it does not exist.
  std::optional<std::string> object(const std::string& key) const {
    std::string p = dir / ("data/" + key);
    if (!std::filesystem::is_regular_file(p)) return std::nullopt;
    return quarlo::testing::readFile(p);
  }

  quarlo::testing::TempDir dir;
  std::shared_ptr<Server> server;
  std::shared_ptr<logging::MemorySink> logSink = std::make_shared<logging::MemorySink>();
  std::shared_ptr<logging::Logger> logger;  // at ERROR; tests may lower it
};

inline constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
inline const std::string kXmlns = " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"";

}  // namespace quarlo::s3api::servertest
