// The request frame, the route table and the dispatchers: request IDs on every reply,
// refused sub-resources, authentication outcomes, and the per-request log record.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <tuple>

#include "logging/writer.h"
#include "server_fixture.h"

namespace quarlo::s3api::servertest {
namespace {

// Whole requests are sent through the server to test what surrounds the operations: request IDs,
// router replies, refusals, authentication and log records. The fixture offers a private bucket,
// data, with a read-write and a read-only key, and a bucket public that is open to unsigned
// reading. Log records are collected in logSink, which tests read after a request and clear where
// they need to count per request. The two tests outside the fixture build their own servers,
// because they depend on the configuration or on a hand-made request.
class FrameTest : public ServerFixture {};

TEST_F(FrameTest, EveryReplyCarriesAFreshRequestID) {
  const Call calls[] = {
      {"GET", "/", "", std::nullopt},          // ListBuckets refusal
      {"GET", "//data/k", "", std::nullopt},   // 301 from the router
      {"PATCH", "/data/k", "", std::nullopt},  // 405
      {"GET", "/data", "", RW},                // a listing
      {"HEAD", "/nosuch", "", std::nullopt},   // status only
  };
  // A repeated ID would be stored once, leaving the set smaller than the number of calls.
  std::set<std::string> seen;
  const std::regex hex16("[0-9a-f]{16}");
  for (const auto& c : calls) {
    auto w = send(c);
    std::string id = w.sentHeader().get("X-Amz-Request-Id");
    EXPECT_TRUE(std::regex_match(id, hex16)) << c.method << " " << c.target << ": " << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), std::size(calls));
}

TEST_F(FrameTest, RouterReplies) {
  // The router cleans the path before authentication, so an unsigned request is redirected too.
  // "/data/./k" becomes "/data/k", and the query is kept in Location.
  auto moved = send({"GET", "/data/./k?x=1", "", std::nullopt});
  EXPECT_EQ(moved.code(), 301);
  EXPECT_EQ(moved.sentHeader().get("Location"), "/data/k?x=1");

  auto notAllowed = send({"PUT", "/", "", std::nullopt});
  EXPECT_EQ(notAllowed.code(), 405);
  EXPECT_EQ(notAllowed.sentHeader().get("Allow"), "GET, HEAD");
  // This reply comes from the router and is plain text, not an S3 error document.
  EXPECT_EQ(notAllowed.body(), "Method Not Allowed\n");
}

TEST_F(FrameTest, RefusedBeforeAuthentication) {
  // The calls carry the read-write key, so missing rights cannot explain the 403. PUT on /nosuch
  // gets the same answer as PUT on /data instead of a 404, which shows that the bucket is not
  // looked up first. One refused sub-resource is enough, even beside another parameter, as in
  // ?uploads&policy.
  struct Case {
    std::string method, target;
  } cases[] = {
      {"GET", "/data?acl"},
      {"GET", "/data/k?tagging&acl"},
      {"PUT", "/data/k?tagging"},
      {"DELETE", "/data/k?tagging"},
      {"PUT", "/data"},
      {"DELETE", "/data"},
      {"PUT", "/nosuch"},
      {"POST", "/data"},
      {"POST", "/data/k"},
      {"PUT", "/data/k?retention="},
      {"POST", "/data/k?uploads&policy"},
  };
  for (const auto& c : cases) {
    auto w = send({c.method, c.target, "", RW});
    EXPECT_EQ(w.code(), 403) << c.method << " " << c.target;
    EXPECT_EQ(elementText(w.body(), "Code"), "AccessDenied") << c.method << " " << c.target;
  }
  // The object behind a refused DELETE stays.
  ASSERT_EQ(send({"PUT", "/data/k", "v", RW}).code(), 200);
  // If the unknown sub-resource were ignored, this would run as a plain DeleteObject and remove k.
  send({"DELETE", "/data/k?tagging", "", RW});
  EXPECT_EQ(object("k"), "v");
  // HEAD is never dispatched: ?acl is an ordinary HeadObject.
  EXPECT_EQ(send({"HEAD", "/data/k?acl", "", RW}).code(), 200);
}

TEST_F(FrameTest, AuthenticationOutcomes) {
  // An unknown key ID and a wrong secret both end in SignatureDoesNotMatch, so the caller cannot
  // tell them apart. An Authorization header that is present is judged even where none is needed:
  // the Basic one turns an open read of public into a 400.
  struct Case {
    Call call;
    int status;
    std::string code;
  } cases[] = {
      {{"GET", "/public", "", std::nullopt}, 200, ""},
      {{"PUT", "/public/k", "x", std::nullopt}, 403, "AccessDenied"},
      {{"GET", "/data", "", std::nullopt}, 403, "AccessDenied"},
      {{"GET", "/data", "", OTHER}, 403, "SignatureDoesNotMatch"},  // key of another bucket
      {{"GET", "/data", "", Key{RW.id, "wrong"}}, 403, "SignatureDoesNotMatch"},
      {{"GET", "/public", "", std::nullopt, {{"Authorization", "Basic dXNlcjpwdw=="}}},
       400,
       "InvalidRequest"},
      {{"PUT", "/data/k", "x", RO}, 403, "AccessDenied"},
      {{"GET", "/nosuch/k", "", RW}, 404, "NoSuchBucket"},
      {{"GET", "/data/", "", RW}, 200, ""},  // the bucket listing
  };
  for (const auto& c : cases) {
    auto w = send(c.call);
    EXPECT_EQ(w.code(), c.status) << c.call.method << " " << c.call.target;
    EXPECT_EQ(elementText(w.body(), "Code"), c.code) << c.call.method << " " << c.call.target;
  }
  EXPECT_EQ(
      elementText(
          send({"GET", "/public", "", std::nullopt, {{"Authorization", "Basic dXNlcjpwdw=="}}})
              .body(),
          "Message"),
      "unsupported authorization scheme");
}

// "/bucket/" is the bucket: every request on it gets the answer the same request on
// "/bucket" gets, error documents apart from the Resource that names the path as sent.
TEST_F(FrameTest, TrailingSlashIsTheBucket) {
  // Names just b, so the objects under a/ must survive every run.
  const std::string deleteB = "<Delete><Object><Key>b</Key></Object></Delete>";
  struct Case {
    std::string method, bucket, query, body;
    std::optional<Key> key;
    int status;
  } cases[] = {
      {"GET", "/data", "?delimiter=/", "", RO, 200},                       // ListObjects
      {"GET", "/data", "?list-type=2&delimiter=/&prefix=a", "", RW, 200},  // ListObjectsV2
      {"GET", "/data", "?uploads", "", RO, 200},  // an ordinary listing, as on "/data"
      {"HEAD", "/data", "", "", RO, 200},         // HeadBucket
      {"HEAD", "/nosuch", "", "", RO, 404},
      {"POST", "/data", "?delete", deleteB, RW, 200},  // DeleteObjects
      {"POST", "/data", "?delete", deleteB, RO, 403},
      {"POST", "/data", "?uploads", "", RW, 403},
      {"GET", "/data", "", "", std::nullopt, 403},                // unsigned, private bucket
      {"GET", "/public", "?list-type=2", "", std::nullopt, 200},  // unsigned, web access
      {"HEAD", "/data", "", "", std::nullopt, 403},
      {"GET", "/data", "?acl", "", RW, 403},
      {"PUT", "/data", "", "x", RW, 403},
      {"DELETE", "/data", "", "", RW, 403},
  };
  // The files are written straight into the bucket directories, and the listings must show them
  // although no PutObject stored them.
  dir.write("data/a/1", "one");
  dir.write("data/a/2", "two");
  dir.write("public/p", "pub");
  // Performs one case on one spelling of the path and returns all that must agree between the two
  // spellings: status, type, cleaned body and whether b is still there.
  auto answer = [&](const Case& c, const std::string& path) {
    // Without this, a DeleteObjects case would start with b on the first call and without it on
    // the second, and the two answers would not be comparable.
    if (!object("b")) dir.write("data/b", "bee");  // DeleteObjects finds it each time
    auto w = send({c.method, path + c.query, c.body, c.key});
    // The request ID differs between any two replies and Resource repeats the path as sent, so
    // both elements are cut before the bodies are compared.
    std::string body = std::regex_replace(
        w.body(), std::regex("<(RequestId|Resource)>[^<]*</(RequestId|Resource)>"), "");
    return std::tuple{w.code(), w.sentHeader().get("Content-Type"), body, object("b").has_value()};
  };
  for (const auto& c : cases) {
    const std::string name = c.method + " " + c.bucket + "/" + c.query;
    // The slash form is checked against the expected status and then against the bare form, so two
    // answers that are equal but wrong also fail.
    auto slash = answer(c, c.bucket + "/");
    EXPECT_EQ(std::get<0>(slash), c.status) << name << ": " << std::get<2>(slash);
    EXPECT_EQ(slash, answer(c, c.bucket)) << name;
  }
  // The listings list: the answers compared above are not two equal refusals.
  auto v2 = send({"GET", "/data/?list-type=2&delimiter=/", "", RO});
  EXPECT_EQ(elementTexts(v2.body(), "Key"), std::vector<std::string>{"b"});
  // With the delimiter, a/1 and a/2 are rolled up into the single prefix "a/". The empty first
  // entry is the Prefix element that repeats the request's own, unset prefix.
  EXPECT_EQ(elementTexts(v2.body(), "Prefix"), (std::vector<std::string>{"", "a/"}));
  // DeleteObjects on "/data/" deleted "b".
  ASSERT_EQ(send({"POST", "/data/?delete", deleteB, RW}).code(), 200);
  // b was there before this call, since the loop's last call of answer puts it back when it is
  // missing and then has its bucket DELETE refused.
  EXPECT_EQ(object("b"), std::nullopt);
  EXPECT_EQ(object("a/1"), "one");
}

TEST_F(FrameTest, HeadBucketAnswersWithStatusOnly) {
  // The status is the whole answer to a HEAD, so these cases have no error code to check. Unsigned
  // access depends on the bucket, and a malformed signature header gives 400, not 403.
  struct Case {
    Call call;
    int status;
  } cases[] = {
      {{"HEAD", "/nosuch", "", RW}, 404},
      {{"HEAD", "/public", "", std::nullopt}, 200},
      {{"HEAD", "/data", "", std::nullopt}, 403},
      {{"HEAD", "/data", "", RO}, 200},
      {{"HEAD", "/data", "", std::nullopt, {{"Authorization", "AWS4-HMAC-SHA256 nonsense"}}}, 400},
  };
  for (const auto& c : cases) {
    auto w = send(c.call);
    EXPECT_EQ(w.code(), c.status) << c.call.target;
    EXPECT_EQ(w.body(), "") << c.call.target;
    EXPECT_FALSE(w.sentHeader().has("Content-Type")) << c.call.target;
  }
}

TEST_F(FrameTest, ListBucketsShowsOnlyTheCallersBucket) {
  auto w = send({"GET", "/", "", RO});
  ASSERT_EQ(w.code(), 200);
  EXPECT_EQ(elementText(w.body(), "Name"), "data");
  // public is open to unsigned reading, yet it must not appear in the list of a caller whose key
  // belongs to data.
  EXPECT_EQ(w.body().find("public"), std::string::npos);
  EXPECT_EQ(w.body().find("<Owner>"), std::string::npos);
}

// A failure that escapes a handler stops in the frame: one ERROR record, and a 500
// InternalError when nothing was sent yet.
TEST_F(FrameTest, EscapingFailureIsContained) {
  // It throws at the first read of the body, so the failure arises inside the handler, once
  // routing and authentication have passed.
  struct ThrowingReader : util::Reader {
    util::Result<size_t> read(std::span<char>) override {
      throw std::runtime_error("disk on fire");
    }
  } body;
  Call c{"PUT", "/data/k", "", RW};
  // Call keeps a pointer, so the reader has to live until send returns.
  c.bodyReader = &body;
  auto w = send(c);
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(elementText(w.body(), "Code"), "InternalError");
  EXPECT_EQ(elementText(w.body(), "Message"), "An internal error occurred");
  auto lines = logSink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // One unbroken string is searched for, which fixes the order of the fields as well as their
  // values. The exception text goes to the log, while the client sees just the general message,
  // and the shared request ID links the two.
  EXPECT_NE(lines[0].find("\"level\":\"ERROR\",\"msg\":\"panic handling request\","
                          "\"error\":\"disk on fire\",\"path\":\"/data/k\",\"request_id\":\"" +
                          w.sentHeader().get("X-Amz-Request-Id") +
                          "\",\"operation\":\"PutObject\",\"bucket\":\"data\",\"key\":\"k\"}"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(object("k"), std::nullopt);
  // Whatever remains in the bucket directory must have a name starting with .quarlo-, which rfind
  // with position 0 tests. A partly written object under its own name would fail here.
  for (const auto& e : std::filesystem::directory_iterator(dir / "data")) {
    EXPECT_EQ(e.path().filename().string().rfind(".quarlo-", 0), 0u) << "left behind: " << e.path();
  }
}

// A 5xx answer is explained by one record with its cause; client errors leave none.
TEST_F(FrameTest, ServerErrorsLogTheirCause) {
  ASSERT_EQ(send({"PUT", "/data/dir/a", "x", RW}).code(), 200);
  ASSERT_EQ(send({"GET", "/data/missing", "", RW}).code(), 404);
  // Neither the success nor the 404 may have left a record, so the one counted below belongs to
  // the failing copy.
  EXPECT_TRUE(logSink->Lines().empty());
  // A copy source below .quarlo-meta is answered with 500, which provokes a server error without
  // any simulated fault.
  auto w = send({"PUT", "/data/copied", "", RW, {{"x-amz-copy-source", "data/.quarlo-meta/x"}}});
  ASSERT_EQ(w.code(), 500);
  auto lines = logSink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The logged cause must equal the Message in the reply, and the request ID must be the one in
  // its header.
  EXPECT_NE(lines[0].find("\"level\":\"ERROR\",\"msg\":\"request failed\",\"request_id\":\"" +
                          w.sentHeader().get("X-Amz-Request-Id") +
                          "\",\"operation\":\"CopyObject\",\"bucket\":\"data\",\"key\":\"copied\","
                          "\"status\":500,\"error\":\"" +
                          elementText(w.body(), "Message") + "\"}"),
            std::string::npos)
      << lines[0];
}

// Each request is noted under the operation that handled it, for the metrics and the
// request record.
TEST_F(FrameTest, RequestsAreNotedUnderTheirOperation) {
  // The per-request record is written at TRACE level; without this a successful request would
  // leave no line to inspect.
  logger->SetLevel(logging::Level::Trace);
  // The cases share state: k is stored before it is read and copied, and c is copied before it is
  // deleted. The status is not checked, because a request is noted under its operation whether or
  // not it succeeds, as with the made-up uploadId x.
  struct Case {
    Call call;
    std::string operation;
  } cases[] = {
      {{"GET", "/", "", RW}, "ListBuckets"},
      {{"HEAD", "/data", "", RW}, "HeadBucket"},
      {{"GET", "/data", "", RW}, "ListObjects"},
      {{"GET", "/data?list-type=2", "", RW}, "ListObjectsV2"},
      {{"GET", "/data?versions", "", RW}, "ListObjectVersions"},
      {{"GET", "/data?session", "", RW}, "CreateSession"},
      {{"PUT", "/data/k", "v", RW}, "PutObject"},
      {{"GET", "/data/k", "", RW}, "GetObject"},
      {{"HEAD", "/data/k", "", RW}, "HeadObject"},
      {{"PUT", "/data/c", "", RW, {{"x-amz-copy-source", "data/k"}}}, "CopyObject"},
      {{"DELETE", "/data/c", "", RW}, "DeleteObject"},
      {{"POST", "/data/m?uploads", "", RW}, "CreateMultipartUpload"},
      {{"GET", "/data/m?uploadId=x", "", RW}, "ListParts"},
      {{"PUT", "/data/m?uploadId=x&partNumber=1", "p", RW}, "UploadPart"},
      {{"DELETE", "/data/m?uploadId=x", "", RW}, "AbortMultipartUpload"},
      {{"GET", "/data?acl", "", RW}, ""},  // refused: no operation
      {{"PATCH", "/data/k", "", RW}, ""},  // router reply
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that exactly one line can be demanded of the request that follows.
    logSink->Clear();
    send(c.call);
    auto lines = logSink->Lines();
    ASSERT_EQ(lines.size(), 1u) << c.call.method << " " << c.call.target;
    // The closing quote is part of the search, so "ListObjects" does not pass for "ListObjectsV2",
    // and an empty operation matches just an empty field.
    EXPECT_NE(lines[0].find("\"operation\":\"" + c.operation + "\","), std::string::npos)
        << c.call.method << " " << c.call.target << ": " << lines[0];
  }
}

// The per-request record: one TRACE line with the redacted query and the status.
TEST(FrameLog, TraceRecordCutsSecretsFromTheQuery) {
  quarlo::testing::TempDir dir;
  config::Config cfg;
  cfg.Buckets = {
      config::Bucket{"pub", dir.path() + "/pub", true, {{"read-write", "AKID", "secret"}}}};
  auto sink = std::make_shared<logging::MemorySink>();
  auto logger = std::make_shared<logging::Logger>(logging::Level::Trace, sink);
  auto s = Server::NewServer(cfg, logger);
  ASSERT_TRUE(s);

  http::Request r;
  // The request is filled in by hand and goes straight to serveHTTP, so the path and query fields
  // have to be set alongside the target and agree with it.
  r.method = "GET";
  r.target = "/pub?X-Amz-Signature=sigv4secret&list-type=2&X-Amz-S3session-Token=tokensecret&Signature=sigv2secret&X-Amz-Security-Token=stssecret";
  r.rawPath = "/pub";
  r.path = "/pub";
  r.rawQuery = "X-Amz-Signature=sigv4secret&list-type=2&X-Amz-S3session-Token=tokensecret&Signature=sigv2secret&X-Amz-Security-Token=stssecret";
  // The request refers to this reader, so it is a named local that lives past serveHTTP.
  util::StringReader body("");
  r.setBody(body);
  http::ResponseRecorder w;
  (*s)->serveHTTP(w, r);
  (*s)->Close();

  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  // Secret values are cut but their names and order remain, so X-Amz-Signature=sigv4secret is
  // logged as X-Amz-Signature= while list-type=2 stays whole. The status is taken from the
  // recorder, so the test does not depend on how the request is answered.
  EXPECT_NE(
      line.find("\"level\":\"TRACE\",\"msg\":\"request\",\"method\":\"GET\",\"path\":\"/pub\","
                "\"query\":\"X-Amz-Signature=&list-type=2&X-Amz-S3session-Token=&Signature=&"
                "X-Amz-Security-Token=\","
                "\"status\":" +
                std::to_string(w.code()) + ",\"duration_ms\":"),
      std::string::npos)
      << line;
  // The record is matched in two pieces because the duration between them changes from run to run.
  EXPECT_NE(
      line.find("\"request_id\":\"" + w.sentHeader().get("X-Amz-Request-Id") +
                "\",\"operation\":\"ListObjectsV2\",\"remote_addr\":\"\",\"access_key_id\":\"\","
                "\"request_bytes\":0,\"response_bytes\":" +
                std::to_string(w.body().size()) + ",\"user_agent\":\"\"}"),
      std::string::npos)
      << line;
  // (Values no random request ID can contain: hex digits only spell some words.)
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

}  // namespace
}  // namespace quarlo::s3api::servertest

namespace quarlo::s3api::servertest {
namespace {

// Every configuration the server is built from (at start and at each reload) gives the
// process's metadata cache its budget.
TEST(MetadataCacheBudget, EachServerAppliesItsConfiguration) {
  quarlo::testing::TempDir dir;
  auto logger = std::make_shared<logging::Logger>(logging::Level::Error,
                                                  std::make_shared<logging::MemorySink>());
  // The cache belongs to the process, not to a server, so each round must replace the budget left
  // by the one before. The last value, 64 << 20, is 67108864 bytes.
  for (std::int64_t budget : {std::int64_t{12345}, std::int64_t{0}, std::int64_t{64} << 20}) {
    config::Config cfg;
    cfg.General.MetadataCacheBytes = budget;
    cfg.Buckets = {
        config::Bucket{"pub", dir.path() + "/pub", true, {{"read-write", "AKID", "secret"}}}};
    auto s = Server::NewServer(cfg, logger);
    ASSERT_TRUE(s);
    // With the budget 0 this also shows that zero is applied as it is and does not select some
    // default.
    EXPECT_EQ(storage::MetaCache::Process()->Budget(), static_cast<std::size_t>(budget));
    (*s)->Close();
  }
}

}  // namespace
}  // namespace quarlo::s3api::servertest
