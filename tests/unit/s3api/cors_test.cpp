// CORS: origin and header patterns, preflight decisions, and the Access-Control-*
// headers on actual answers through the front end.
#include "s3api/cors.h"

#include "server_fixture.h"

namespace quarlo::s3api {
namespace {

using servertest::Call;
using servertest::elementText;
using servertest::RO;
using servertest::RW;

// wildcardMatch, decidePreflight and setCorsResponseHeaders are tested on their own first, and
// then the same rules are tested behind a running server. kRules is shared by both halves: a
// narrow rule for one origin, followed by a read-only rule for any origin, so the choice between
// them shows in the answers. The server tests give these rules to the data bucket and none to
// public, which lets them compare answers with and without CORS.
TEST(WildcardMatch, Table) {
  struct Case {
    std::string pattern, value;
    bool foldCase, want;
  } cases[] = {
      {"https://app.example.com", "https://app.example.com", false, true},
      {"https://app.example.com", "https://APP.example.com", false, false},
      {"https://app.example.com", "https://app.example.com:8443", false, false},
      {"*", "null", false, true},
      {"*", "", false, true},
      {"https://*.example.com", "https://a.b.example.com", false, true},
      {"https://*.example.com", "https://example.com", false, false},
      {"https://*.example.com", "http://a.example.com", false, false},
      {"https://*.example.com", "https://a.example.com.evil.net", false, false},
      {"http://localhost:*", "http://localhost:5173", false, true},
      {"x-amz-*", "X-Amz-Date", true, true},
      {"x-amz-*", "x-amz", true, false},
      {"Content-Type", "content-type", true, true},
      {"Content-Type", "content-type", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcardMatch(c.pattern, c.value, c.foldCase), c.want)
        << c.pattern << " ~ " << c.value;
  }
}

// A request is answered by the first rule that fits its origin, method and headers, so the narrow
// rule has to stand before the "*" one. Reversed, a GET from app.example.com would get the answer
// without credentials. A max age of 0 sends no Access-Control-Max-Age value.
const std::vector<config::CorsRule> kRules = {
    {{"https://app.example.com"},
     {"GET", "PUT", "POST", "HEAD"},
     {"content-type", "x-amz-*"},
     {"ETag", "x-amz-meta-*"},
     600,
     true},
    {{"*"}, {"GET", "HEAD"}, {}, {}, 0, false},
};

TEST(DecidePreflight, Table) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> request;
    int status;
    std::string code;
    std::vector<std::pair<std::string, std::string>> want;  // headers of a 200
  } cases[] = {
      {"exact origin with headers",
       {{"Origin", "https://app.example.com"},
        {"Access-Control-Request-Method", "PUT"},
        {"Access-Control-Request-Headers", "content-type, X-Amz-Date,x-amz-meta-color"}},
       200,
       "",
       {{"Access-Control-Allow-Origin", "https://app.example.com"},
        {"Access-Control-Allow-Methods", "GET, PUT, POST, HEAD"},
        {"Access-Control-Allow-Headers", "content-type, X-Amz-Date, x-amz-meta-color"},
        {"Access-Control-Max-Age", "600"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"any origin, a simple GET",
       {{"Origin", "https://other.example"}, {"Access-Control-Request-Method", "GET"}},
       200,
       "",
       {{"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, HEAD"},
        {"Access-Control-Allow-Headers", ""},
        {"Access-Control-Max-Age", ""},
        {"Access-Control-Allow-Credentials", ""}}},
      {"a header the first rule does not allow falls to the second, which has no PUT",
       {{"Origin", "https://app.example.com"},
        {"Access-Control-Request-Method", "PUT"},
        {"Access-Control-Request-Headers", "authorization"}},
       403,
       "AccessForbidden",
       {}},
      {"a method no rule allows",
       {{"Origin", "https://other.example"}, {"Access-Control-Request-Method", "DELETE"}},
       403,
       "AccessForbidden",
       {}},
      {"no origin", {{"Access-Control-Request-Method", "GET"}}, 400, "BadRequest", {}},
      {"no method", {{"Origin", "https://app.example.com"}}, 400, "BadRequest", {}},
      {"a method that is none",
       {{"Origin", "https://app.example.com"}, {"Access-Control-Request-Method", "PATCH"}},
       400,
       "BadRequest",
       {}},
  };
  // In the first case the requested headers match the patterns regardless of case and come back
  // spelled as they were asked for, joined by ", ". The methods listed are those of the matching
  // rule, not just the requested one. DELETE gets 403 because no rule has it, while PATCH gets 400
  // because it is not accepted as a method at all.
  for (const auto& c : cases) {
    util::Headers h;
    for (const auto& [k, v] : c.request) h.add(k, v);
    preflightAnswer a = decidePreflight(kRules, h);
    EXPECT_EQ(a.status, c.status) << c.name;
    // A refusal carries an error and no headers, so a browser finds no permission in it.
    if (c.status != 200) {
      EXPECT_EQ(a.error.Code.name(), c.code) << c.name;
      EXPECT_TRUE(a.headers.empty()) << c.name;
    }
    // An expected "" covers a header that should not be there, such as Access-Control-Max-Age
    // under the second rule.
    for (const auto& [k, v] : c.want) EXPECT_EQ(a.headers.get(k), v) << c.name << " " << k;
  }
  util::Headers h;
  h.add("Origin", "https://app.example.com");
  h.add("Access-Control-Request-Method", "GET");
  // A bucket with no rules is refused with a message of its own, even for a request that kRules
  // would allow.
  EXPECT_EQ(decidePreflight({}, h).error.Message, "CORSResponse: CORS is not enabled for this bucket.");
}

TEST(CorsResponseHeaders, ExposedPatternsNameTheResponsesHeaders) {
  util::Headers response;
  response.add("ETag", "\"e\"");
  response.add("X-Amz-Meta-Color", "red");
  response.add("X-Amz-Meta-Size", "1");
  response.add("X-Amz-Request-Id", "r");
  util::Headers out;
  // The rule is handed in, so just the header building is tested. "x-amz-meta-*" is expanded to
  // the names present in the response, here two, and X-Amz-Request-Id is left out because neither
  // pattern covers it.
  setCorsResponseHeaders(out, kRules[0], "https://app.example.com", response);
  EXPECT_EQ(out.get("Access-Control-Allow-Origin"), "https://app.example.com");
  EXPECT_EQ(out.get("Access-Control-Expose-Headers"), "ETag, X-Amz-Meta-Color, X-Amz-Meta-Size");
  EXPECT_EQ(out.get("Access-Control-Allow-Credentials"), "true");
}

// The "data" bucket with the rules above.
class CorsFrameTest : public servertest::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // The server from the base fixture is closed before a second one is opened on the same bucket
    // directories.
    server->Close();
    config::Config cfg;
    config::Bucket data{"data",
                        dir.path() + "/data",
                        false,
                        {{"read-write", RW.id, RW.secret}, {"read-only", RO.id, RO.secret}}};
    data.Cors = kRules;
    // This bucket gets no CORS rules and has web access, so it shows what an answer looks like
    // when CORS is off.
    config::Bucket pub{"public", dir.path() + "/public", true, {{"read-write", "K", "S"}}};
    cfg.Buckets = {data, pub};
    auto s = Server::NewServer(cfg, logger);
    ASSERT_TRUE(s) << s.error().message();
    server = *s;
    // The clock belongs to the server object, so the new server has to be given the fixed time
    // again. Signed requests carry a date that is compared with it.
    server->setClock([] { return auth::testing::at(servertest::kAmzDate); });
  }
};

TEST_F(CorsFrameTest, PreflightNeedsNoSignature) {
  // Browsers send a preflight without credentials, so these calls have no key although data is a
  // private bucket.
  const Call::HeaderList ask = {{"Origin", "https://app.example.com"},
                                {"Access-Control-Request-Method", "PUT"},
                                {"Access-Control-Request-Headers", "content-type"}};
  // A preflight is about the bucket's rules, so the key in the last target need not exist.
  for (const char* target : {"/data", "/data/", "/data/some/key.txt"}) {
    auto w = send(Call("OPTIONS", target, "", std::nullopt, ask));
    EXPECT_EQ(w.code(), 200) << target << w.body();
    EXPECT_EQ(w.sentHeader().get("Access-Control-Allow-Origin"), "https://app.example.com");
    EXPECT_EQ(w.sentHeader().get("Access-Control-Allow-Headers"), "content-type");
    EXPECT_EQ(w.sentHeader().get("Vary"), std::string(kCorsVary));
    EXPECT_EQ(w.body(), "");
  }
  auto denied = send(Call("OPTIONS", "/data/k", "", std::nullopt,
                          {{"Origin", "https://evil.example"},
                           {"Access-Control-Request-Method", "PUT"}}));
  // This origin fits just the "*" rule, which has no PUT.
  EXPECT_EQ(denied.code(), 403);
  EXPECT_EQ(elementText(denied.body(), "Code"), "AccessForbidden");
  EXPECT_FALSE(denied.sentHeader().has("Access-Control-Allow-Origin"));
  // A bucket without rules, and one that does not exist.
  auto off = send(Call("OPTIONS", "/public/k", "", std::nullopt, ask));
  EXPECT_EQ(off.code(), 403);
  EXPECT_EQ(elementText(off.body(), "Message"), "CORSResponse: CORS is not enabled for this bucket.");
  EXPECT_EQ(send(Call("OPTIONS", "/nosuch/k", "", std::nullopt, ask)).code(), 404);
}

TEST_F(CorsFrameTest, ActualAnswersCarryTheHeadersErrorsAnd304sIncluded) {
  const std::string origin = "https://app.example.com";
  auto put = send(Call("PUT", "/data/k", "v", RW, {{"Origin", origin}, {"x-amz-meta-color", "red"}}));
  ASSERT_EQ(put.code(), 200);
  EXPECT_EQ(put.sentHeader().get("Access-Control-Allow-Origin"), origin);
  // The x-amz-meta-color sent with the PUT is not a header of its answer, so ETag is the one name
  // exposed. The GET below returns that header and exposes both.
  EXPECT_EQ(put.sentHeader().get("Access-Control-Expose-Headers"), "ETag");

  auto get = send(Call("GET", "/data/k", "", RO, {{"Origin", origin}}));
  ASSERT_EQ(get.code(), 200);
  EXPECT_EQ(get.sentHeader().get("Access-Control-Expose-Headers"), "ETag, x-amz-meta-color");
  EXPECT_EQ(get.sentHeader().get("Access-Control-Allow-Credentials"), "true");

  // The ETag comes from the GET above, which makes the condition match and the answer a 304.
  auto notModified = send(Call("GET", "/data/k", "", RO,
                               {{"Origin", origin}, {"If-None-Match", get.sentHeader().get("ETag")}}));
  EXPECT_EQ(notModified.code(), 304);
  EXPECT_EQ(notModified.sentHeader().get("Access-Control-Allow-Origin"), origin);

  auto missing = send(Call("GET", "/data/absent", "", RO, {{"Origin", origin}}));
  EXPECT_EQ(missing.code(), 404);
  EXPECT_EQ(missing.sentHeader().get("Access-Control-Allow-Origin"), origin);
  auto unsignedGet = send(Call("GET", "/data/k", "", std::nullopt, {{"Origin", "https://x.example"}}));
  // The request is refused for its missing signature, yet the "*" rule admits a GET from this
  // origin. The error therefore carries the header, and a script in the browser can read it.
  EXPECT_EQ(unsignedGet.code(), 403);
  EXPECT_EQ(unsignedGet.sentHeader().get("Access-Control-Allow-Origin"), "*");

  // An origin or method no rule admits gets none, but the answer still varies by origin.
  auto other = send(Call("DELETE", "/data/k", "", RW, {{"Origin", "https://x.example"}}));
  // CORS controls what a browser may read and does not block the request itself: the DELETE is
  // carried out although no rule lists the method.
  EXPECT_EQ(other.code(), 204);
  EXPECT_FALSE(other.sentHeader().has("Access-Control-Allow-Origin"));
  EXPECT_EQ(other.sentHeader().get("Vary"), std::string(kCorsVary));
  // Without an origin nothing but Vary; a bucket without rules not even that.
  auto plain = send(Call("GET", "/data/absent", "", RO));
  EXPECT_FALSE(plain.sentHeader().has("Access-Control-Allow-Origin"));
  // A cache must not hand this answer to a later request that does send an Origin, so Vary is
  // needed even without one.
  EXPECT_TRUE(plain.sentHeader().has("Vary"));
  auto pub = send(Call("GET", "/public/absent", "", std::nullopt, {{"Origin", origin}}));
  EXPECT_FALSE(pub.sentHeader().has("Access-Control-Allow-Origin"));
  EXPECT_FALSE(pub.sentHeader().has("Vary"));
}

}  // namespace
}  // namespace quarlo::s3api
