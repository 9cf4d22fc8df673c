// CreateSession through the front end: the document, the session's own secret, what
// the token grants, and the secret that checks the chunks of its streaming uploads.
#include <gtest/gtest.h>

#include "s3api/server_fixture.h"

namespace quarlo::s3api::servertest {
namespace {

class CreateSession : public ServerFixture {
 protected:
  struct Issued {
    Key key;  // the session's credentials: the caller's key ID, the session's secret
    std::string token;
  };
  // Signs a GET on the bucket's ?session with the caller's long-term key and takes the new
  // credentials out of the XML reply. A status other than 200 is recorded along with the body, but
  // the test goes on: the function returns a value, so it cannot use an ASSERT macro.
  Issued create(const Key& caller, const std::string& bucket = "data") {
    auto w = send({"GET", "/" + bucket + "?session", "", caller});
    EXPECT_EQ(w.code(), 200) << w.body();
    return {{elementText(w.body(), "AccessKeyId"), elementText(w.body(), "SecretAccessKey")},
            elementText(w.body(), "SessionToken")};
  }
};

TEST_F(CreateSession, Document) {
  auto w = send({"GET", "/data?session"});
  ASSERT_EQ(w.code(), 200);
  const std::string secret = elementText(w.body(), "SecretAccessKey");
  const std::string token = elementText(w.body(), "SessionToken");
  // The token must be 48 lower-case hex digits. WhatTheTokenGrants builds its unknown token in the
  // same form, so that only the lookup can refuse it.
  EXPECT_TRUE(lowerHex(token, 48)) << token;
  EXPECT_EQ(secret.size(), 40u);
  EXPECT_NE(secret, RW.secret);
  // Secret and token differ on each call, so they are spliced into the expected text. The
  // expiration is a literal: it needs the fixture's fixed clock and lies 300 seconds after
  // 14:05:09.
  EXPECT_EQ(w.body(),
            std::string(kDecl) + "<CreateSessionResult" + kXmlns + "><Credentials><AccessKeyId>" +
                RW.id + "</AccessKeyId><SecretAccessKey>" + secret +
                "</SecretAccessKey><SessionToken>" + token +
                "</SessionToken><Expiration>2025-06-03T14:10:09.000Z</Expiration></Credentials>"
                "</CreateSessionResult>");
  // The long-term secret appears nowhere in the reply.
  EXPECT_EQ(w.body().find(RW.secret), std::string::npos);

  // Two sessions, two tokens and two secrets; the session test comes before the others.
  auto again = send({"GET", "/data?session&versions"});
  ASSERT_EQ(again.code(), 200);
  EXPECT_NE(elementText(again.body(), "SessionToken"), token);
  EXPECT_NE(elementText(again.body(), "SecretAccessKey"), secret);
}

TEST_F(CreateSession, Refusals) {
  // A call that names no key is signed with RW, as the Document test shows by finding RW.id in the
  // reply, while std::nullopt sends it unsigned. A key that belongs to another bucket fails as a
  // signature mismatch, not as a denied access.
  const Expect cases[] = {
      {"unsigned on a web-access bucket",
       {"GET", "/public?session", "", std::nullopt},
       403,
       "AccessDenied"},
      {"unsigned", {"GET", "/data?session", "", std::nullopt}, 403, "AccessDenied"},
      {"unknown bucket", {"GET", "/nosuch?session"}, 404, "NoSuchBucket"},
      {"key of another bucket", {"GET", "/data?session", "", OTHER}, 403, "SignatureDoesNotMatch"},
  };
  expectAll(cases);
}

TEST_F(CreateSession, WhatTheTokenGrants) {
  const Issued rw = create(RW);
  const Issued ro = create(RO);
  // OTHER is refused on "data", as Refusals shows, so its session has to be made on "public".
  const Issued other = create(OTHER, "public");
  // Takes the call by value, so each row gets its own copy with the key and token replaced.
  auto withToken = [](Call c, const Key& key, const std::string& token) {
    c.key = key;
    c.sessionToken = token;
    return c;
  };
  // A token holds for one bucket and one key ID. A wrong bucket, a wrong ID and an unknown token
  // all give ExpiredToken. Only when token, bucket and ID fit but the secret is the long-term one
  // does the answer become SignatureDoesNotMatch. A read-only session passes both of those checks
  // and is then denied the write.
  const Expect cases[] = {
      {"write with a read-write session", withToken({"POST", "/data/s?uploads"}, rw.key, rw.token),
       200, ""},
      {"read (a new session) with a read-only session",
       withToken({"GET", "/data?session"}, ro.key, ro.token), 200, ""},
      {"write with a read-only session", withToken({"POST", "/data/s?uploads"}, ro.key, ro.token),
       403, "AccessDenied"},
      {"token on another bucket", withToken({"GET", "/public?session"}, rw.key, rw.token), 403,
       "ExpiredToken"},
      {"token with another key ID",
       withToken({"GET", "/data?session"}, {RO.id, rw.key.secret}, rw.token), 403, "ExpiredToken"},
      {"token signed with the long-term secret", withToken({"GET", "/data?session"}, RW, rw.token),
       403, "SignatureDoesNotMatch"},
      {"unknown token", withToken({"GET", "/data?session"}, rw.key, std::string(48, 'a')), 403,
       "ExpiredToken"},
      {"session of another bucket's key",
       withToken({"GET", "/data?session"}, other.key, other.token), 403, "ExpiredToken"},
  };
  expectAll(cases);

  // The session ends 300 seconds after its creation.
  server->setClock([] { return auth::testing::at(kAmzDate, std::chrono::seconds(301)); });
  // At 301 seconds the session is one second past its end. The clock moves only after the table
  // has run, because its rows need live sessions.
  auto late = send(withToken({"GET", "/data?session"}, rw.key, rw.token));
  EXPECT_EQ(elementText(late.body(), "Code"), "ExpiredToken");
}

TEST_F(CreateSession, StreamingUploadsCheckChunksWithTheSessionSecret) {
  const Issued rw = create(RW);
  auto withToken = [&](Call c) {
    c.key = rw.key;
    c.sessionToken = rw.token;
    return c;
  };
  auto created = send(withToken({"POST", "/data/parted?uploads"}));
  // The part targets below are built from this reply's UploadId, so the test stops here if the
  // upload was not created.
  ASSERT_EQ(created.code(), 200) << created.body();
  const std::string part = "/data/parted?uploadId=" + elementText(created.body(), "UploadId");
  // Chunks signed with `chunkSecret`; "" signs them with the session's secret.
  auto streaming = [&](const std::string& target, const std::string& chunkSecret) {
    // The request itself is signed with the session's secret in every row; only the chunk
    // signatures vary. A refusal in the last two rows therefore comes from the chunks, which the
    // expected message confirms.
    Call c = withToken({"PUT", target});
    c.chunks = {"hello ", "world"};
    c.chunkSecret = chunkSecret;
    return c;
  };
  const Expect cases[] = {
      {"PutObject", streaming("/data/streamed", ""), 200, ""},
      {"UploadPart", streaming(part + "&partNumber=1", ""), 200, ""},
      {"PutObject, chunks signed with the long-term secret", streaming("/data/refused", RW.secret),
       403, "SignatureDoesNotMatch", "chunk signature does not match"},
      {"UploadPart, chunks signed with the long-term secret",
       streaming(part + "&partNumber=2", RW.secret), 403, "SignatureDoesNotMatch",
       "chunk signature does not match"},
  };
  expectAll(cases);
  EXPECT_EQ(object("streamed"), "hello world");
  // A body refused for its chunk signature must leave no object behind.
  EXPECT_EQ(object("refused"), std::nullopt);
  // This listing is signed with the long-term key and still shows the upload that the session
  // began. Only part 1 is there, since part 2 was refused. Its size is 6 + 5 = 11 bytes, the
  // payload of the two chunks without their signatures.
  auto parts = send({"GET", part});
  EXPECT_EQ(elementTexts(parts.body(), "PartNumber"), std::vector<std::string>{"1"});
  EXPECT_EQ(elementText(parts.body(), "Size"), "11");
}

}  // namespace
}  // namespace quarlo::s3api::servertest
