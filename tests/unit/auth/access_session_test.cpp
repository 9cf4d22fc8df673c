// BucketAuth, sealed sessions, the per-bucket credential lookup and the Caller that
// verification on a bucket yields, including requests and streaming bodies verified
// with a session's own secret.
#include <gtest/gtest.h>

#include "auth/access.h"
#include "auth/caller.h"
#include "auth/credentials.h"
#include "auth/session.h"
#include "auth/testutil.h"
#include "auth/upload_body.h"

namespace quarlo::auth {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::at;
using testing::TestRequest;

config::Bucket bucketWith(bool webAccess, std::vector<config::AuthEntry> entries) {
  return config::Bucket{"photos", "/srv/photos", webAccess, std::move(entries)};
}

TEST(BucketAuth, Questions) {
  struct Case {
    std::string name;
    config::Bucket bucket;
    std::string key;
    std::optional<std::string> secret;
    Access forKey, publicAccess;
    bool anonymous;
  } cases[] = {
      {"only public",
       bucketWith(false, {{"public", "K", "S"}}),
       "K",
       {},
       AccessNone,
       AccessRead,
       true},
      {"webaccess, read-only", bucketWith(true, {{"read-only", "K", "S"}}), "K", "S", AccessRead,
       AccessNone, true},
      {"public shadowing read-write",
       bucketWith(false, {{"public", "K", "P"}, {"read-write", "K", "W"}}), "K", "W",
       AccessReadWrite, AccessRead, true},
      {"first entry wins", bucketWith(false, {{"read-only", "K", "A"}, {"read-write", "K", "B"}}),
       "K", "A", AccessRead, AccessNone, false},
      {"unknown mode passed over",
       bucketWith(false, {{"Read-Only", "K", "A"}, {"read-write", "K", "B"}}), "K", "A",
       AccessReadWrite, AccessNone, false},
      {"key compared exactly",
       bucketWith(false, {{"read-write", "K", "S"}}),
       "k",
       {},
       AccessNone,
       AccessNone,
       false},
      {"no entries", bucketWith(false, {}), "K", {}, AccessNone, AccessNone, false},
  };
  for (const auto& c : cases) {
    BucketAuth a(c.bucket);
    EXPECT_EQ(a.Name, "photos");
    EXPECT_EQ(a.Lookup(c.key), c.secret) << c.name;
    EXPECT_EQ(a.AccessForKey(c.key), c.forKey) << c.name;
    EXPECT_EQ(a.PublicAccess(), c.publicAccess) << c.name;
    EXPECT_EQ(a.AnonymousReadAllowed(), c.anonymous) << c.name;
  }
  EXPECT_LT(AccessNone, AccessRead);
  EXPECT_LT(AccessRead, AccessReadWrite);
}

TEST(Session, SealedTokensOpenOnlyForWhatTheyWereMadeFor) {
  const auto t0 = at("20250101T000000Z");
  Session a = CreateSession("photos", "K", "key-secret", AccessReadWrite, t0);
  Session b = CreateSession("photos", "K", "key-secret", AccessRead, t0 + seconds(1));
  for (const Session* s : {&a, &b}) {
    EXPECT_EQ(s->Token.size(), 48u);
    EXPECT_EQ(s->Token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(s->SecretAccessKey.size(), 40u);
    EXPECT_EQ(s->Token.find(s->SecretAccessKey.substr(0, 8)), std::string::npos);
  }
  EXPECT_NE(a.Token, b.Token);
  EXPECT_NE(a.SecretAccessKey, b.SecretAccessKey);
  EXPECT_EQ(a.Expires, t0 + seconds(300));
  EXPECT_EQ(b.Expires, t0 + seconds(301));
  EXPECT_EQ(a.Bucket, "photos");
  EXPECT_EQ(a.AccessKeyID, "K");
  EXPECT_EQ(a.Access, AccessReadWrite);
  // Two sessions made in the same instant still differ.
  EXPECT_NE(CreateSession("photos", "K", "key-secret", AccessRead, t0).Token,
            CreateSession("photos", "K", "key-secret", AccessRead, t0).Token);

  // Opened anywhere with the same inputs: the same session, level included.
  auto opened = OpenSession(b.Token, "photos", "K", "key-secret", b.Expires);
  ASSERT_TRUE(opened);  // valid up to and including Expires
  EXPECT_EQ(opened->SecretAccessKey, b.SecretAccessKey);
  EXPECT_EQ(opened->Access, AccessRead);
  EXPECT_EQ(opened->Expires, b.Expires);

  std::string flipped = a.Token;
  flipped[20] = flipped[20] == '0' ? '1' : '0';  // a bit of the sealed part
  std::string upper = a.Token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string token, bucket, keyID, secret;
    util::TimePoint now;
  } refused[] = {
      {"expired", a.Token, "photos", "K", "key-secret", a.Expires + nanoseconds(1)},
      {"other bucket", a.Token, "other", "K", "key-secret", t0},
      {"other key ID", a.Token, "photos", "K2", "key-secret", t0},
      {"secret changed", a.Token, "photos", "K", "new-secret", t0},
      {"altered", flipped, "photos", "K", "key-secret", t0},
      {"upper case", upper, "photos", "K", "key-secret", t0},
      {"short", a.Token.substr(2), "photos", "K", "key-secret", t0},
      {"not hex", std::string(48, 'z'), "photos", "K", "key-secret", t0},
      {"empty", "", "photos", "K", "key-secret", t0},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(OpenSession(c.token, c.bucket, c.keyID, c.secret, c.now)) << c.name;
  }
}

struct CredentialsFixture : ::testing::Test {
  BucketAuth photos{bucketWith(
      false, {{"read-write", std::string(testing::kKeyID), std::string(testing::kSecret)},
              {"read-only", "READER", "reader-secret"}})};
  BucketAuth other{
      config::Bucket{"other", "/srv/other", false, {{"read-write", "OTHER", "other-secret"}}}};
  util::TimePoint now = at("20250101T000000Z");
  Session session(std::string_view keyID, Access access) const {
    return CreateSession("photos", keyID, *photos.Lookup(keyID), access, now);
  }
};

TEST_F(CredentialsFixture, LookupPerBucketAndSession) {
  Session s = session(testing::kKeyID, AccessRead);
  Session elsewhere = CreateSession("other", "OTHER", "other-secret", AccessReadWrite, now);
  auto lookup = [&](std::string_view keyID, std::string_view token) {
    return bucketCredential(photos, keyID, token, now);
  };
  EXPECT_EQ(lookup(testing::kKeyID, "").value().SecretAccessKey, testing::kSecret);
  EXPECT_EQ(lookup(testing::kKeyID, "").value().Access, AccessReadWrite);
  EXPECT_EQ(lookup("READER", "").value().SecretAccessKey, "reader-secret");
  EXPECT_EQ(lookup("READER", "").value().Access, AccessRead);
  EXPECT_TRUE(lookup("OTHER", "").error().Is(ErrSignatureMismatch));
  EXPECT_EQ(lookup(testing::kKeyID, s.Token).value().SecretAccessKey, s.SecretAccessKey);
  EXPECT_EQ(lookup(testing::kKeyID, s.Token).value().Access,
            AccessRead);  // the session's, not the key's
  EXPECT_TRUE(lookup("READER", s.Token).error().Is(ErrInvalidSessionToken));  // another key
  EXPECT_TRUE(
      lookup("OTHER", elsewhere.Token).error().Is(ErrInvalidSessionToken));  // another bucket
  EXPECT_TRUE(lookup(testing::kKeyID, "nope").error().Is(ErrInvalidSessionToken));
  auto later = bucketCredential(photos, testing::kKeyID, s.Token, s.Expires + nanoseconds(1));
  EXPECT_TRUE(later.error().Is(ErrInvalidSessionToken));
}

TEST_F(CredentialsFixture, CallerCarriesWhatVerified) {
  // A read-only session of a read-write key: the level comes from the session.
  Session s = session(testing::kKeyID, AccessRead);
  const std::string date = "20250101T000000Z";
  struct Case {
    std::string name, keyID, signingSecret, token;
    Access access;
  } cases[] = {
      {"read-write key", std::string(testing::kKeyID), std::string(testing::kSecret), "",
       AccessReadWrite},
      {"read-only key", "READER", "reader-secret", "", AccessRead},
      {"session token", std::string(testing::kKeyID), s.SecretAccessKey, s.Token, AccessRead},
  };
  for (const auto& c : cases) {
    TestRequest t;
    if (!c.token.empty()) t.headers.add("X-Amz-S3session-Token", c.token);
    testing::signHeader(t, date, {"host", "x-amz-date"}, c.keyID, c.signingSecret);
    auto caller = VerifyForBucket(t.view(), photos, now);
    ASSERT_TRUE(caller) << c.name << ": " << caller.error().message();
    EXPECT_EQ(caller->Identity.AccessKeyID, c.keyID) << c.name;
    EXPECT_EQ(caller->Identity.SessionToken, c.token) << c.name;
    EXPECT_EQ(caller->SecretAccessKey, c.signingSecret) << c.name;
    EXPECT_EQ(caller->Access, c.access) << c.name;
  }
}

TEST_F(CredentialsFixture, TokenRequestsVerifyWithTheSessionSecret) {
  Session s = session(testing::kKeyID, AccessReadWrite);
  const std::string date = "20250101T000000Z";
  auto verify = [&](const TestRequest& t) { return VerifyForBucket(t.view(), photos, now); };

  TestRequest good;
  good.headers.add("X-Amz-S3session-Token", s.Token);
  testing::signHeader(good, date, {"host", "x-amz-date"}, testing::kKeyID, s.SecretAccessKey);
  auto caller = verify(good);
  ASSERT_TRUE(caller) << caller.error().message();
  EXPECT_EQ(caller->Identity.SessionToken, s.Token);
  EXPECT_EQ(caller->SecretAccessKey, s.SecretAccessKey);
  EXPECT_EQ(caller->Access, AccessReadWrite);

  // The long-term secret does not verify a request that presents a token.
  TestRequest longTerm;
  longTerm.headers.add("X-Amz-S3session-Token", s.Token);
  testing::signHeader(longTerm, date, {"host"}, testing::kKeyID, testing::kSecret);
  EXPECT_TRUE(verify(longTerm).error().Is(ErrSignatureMismatch));

  // The session secret is worth nothing without its token.
  TestRequest noToken;
  testing::signHeader(noToken, date, {"host"}, testing::kKeyID, s.SecretAccessKey);
  EXPECT_TRUE(verify(noToken).error().Is(ErrSignatureMismatch));

  // A token used on another bucket.
  EXPECT_TRUE(VerifyForBucket(good.view(), other, now).error().Is(ErrInvalidSessionToken));

  // Presigned: the token travels in the query.
  TestRequest presigned;
  presigned.query = "X-Amz-S3session-Token=" + s.Token;
  testing::presign(presigned, date, "60", {"host"}, testing::kKeyID, s.SecretAccessKey);
  auto pcaller = verify(presigned);
  ASSERT_TRUE(pcaller) << pcaller.error().message();
  EXPECT_EQ(pcaller->Identity.SessionToken, s.Token);
  EXPECT_EQ(pcaller->SecretAccessKey, s.SecretAccessKey);

  // An unsigned request carrying a token stays unsigned.
  TestRequest anonymous;
  anonymous.headers.add("X-Amz-S3session-Token", s.Token);
  EXPECT_TRUE(verify(anonymous).error().Is(ErrNoSignature));
}

TEST_F(CredentialsFixture, StreamingBodyOfASessionRequest) {
  Session s = session(testing::kKeyID, AccessReadWrite);
  TestRequest t;
  t.method = "PUT";
  t.headers.add("X-Amz-S3session-Token", s.Token);
  t.headers.add("X-Amz-Content-Sha256", "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
  const std::string seed =
      testing::signHeader(t, "20250101T000000Z", {"host", "x-amz-content-sha256", "x-amz-date"},
                          testing::kKeyID, s.SecretAccessKey);
  auto caller = VerifyForBucket(t.view(), photos, now);
  ASSERT_TRUE(caller) << caller.error().message();

  const SigningKey key = deriveSigningKey(s.SecretAccessKey, "20250101", "us-east-1", "s3");
  std::string prev = seed, body;
  for (std::string_view data : {std::string_view("hello"), std::string_view("")}) {
    prev = signatureHex(
        key, "AWS4-HMAC-SHA256-PAYLOAD\n20250101T000000Z\n20250101/us-east-1/s3/aws4_request\n" +
                 prev + "\n" + std::string(kEmptySHA256) + "\n" + util::sha256Hex(data));
    body += std::to_string(data.size()) + ";chunk-signature=" + prev + "\r\n" + std::string(data) +
            "\r\n";
  }
  // The body reader of the caller checks the chunks with the session's secret; the
  // long-term secret of the same key does not verify them.
  for (bool sessionSecret : {true, false}) {
    util::StringReader src(body);
    Caller used = *caller;
    if (!sessionSecret) used.SecretAccessKey = testing::kSecret;
    auto r = ChunkedBodyReader(used, src);
    auto all = util::readAll(*r, 1 << 20);
    if (sessionSecret) {
      ASSERT_TRUE(all) << all.error().message();
      EXPECT_EQ(*all, "hello");
    } else {
      ASSERT_FALSE(all);
      EXPECT_TRUE(all.error().Is(ErrChunkSignatureMismatch));
    }
  }
}

}  // namespace
}  // namespace quarlo::auth
