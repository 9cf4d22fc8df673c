// Verify and its parts: vectors, the Authorization header parser, the date and integer
// parsers, the clock-skew and presigned windows, the choice of method and the errors.
#include "auth/verify.h"

#include <gtest/gtest.h>

#include <limits>

#include "auth/header_verify.h"
#include "auth/presigned.h"
#include "auth/testutil.h"
#include "util/text.h"

namespace quarlo::auth {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::at;
using testing::keys;
using testing::TestRequest;

constexpr std::string_view kDate = "20130524T000000Z";

TestRequest rangeVector() {
  TestRequest t;
  t.headers.add("Range", "bytes=0-9");
  t.headers.add("x-amz-content-sha256", std::string(kEmptySHA256));
  t.headers.add("x-amz-date", std::string(kDate));
  t.headers.add(
      "Authorization",
      "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
      "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
      "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  return t;
}

TestRequest presignedVector() {
  TestRequest t;
  t.query =
      "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2F"
      "us-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&"
      "X-Amz-SignedHeaders=host&"
      "X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404";
  return t;
}

TEST(VerifyVectors, HeaderSignedGetWithRange) {
  TestRequest t = rangeVector();
  auto id = Verify(t.view(), keys(), at(kDate));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->AccessKeyID, "AKIAIOSFODNN7EXAMPLE");
  EXPECT_EQ(id->SessionToken, "");
  EXPECT_EQ(id->SignedHeaders,
            (std::vector<std::string>{"host", "range", "x-amz-content-sha256", "x-amz-date"}));
  EXPECT_EQ(id->ContentSHA256, kEmptySHA256);
  EXPECT_EQ(id->Signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(id->AmzDate, kDate);
  EXPECT_EQ(id->Date, "20130524");
  EXPECT_EQ(id->Region, "us-east-1");
  EXPECT_EQ(id->Service, "s3");
}

TEST(VerifyVectors, PresignedGet) {
  TestRequest t = presignedVector();
  auto id = Verify(t.view(), keys(), at(kDate, seconds(86400)));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->Signature, "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
  EXPECT_EQ(id->SignedHeaders, std::vector<std::string>{"host"});
  EXPECT_EQ(id->ContentSHA256, "");
  EXPECT_EQ(id->AmzDate, kDate);
  EXPECT_EQ(id->Region, "us-east-1");
}

TEST(ParseAuthorization, Pieces) {
  const std::string sig(64, 'a');
  auto p = parseAuthorizationHeader(
      "AWS4-HMAC-SHA256 Credential=AKID/20250101/us-east-1/s3/aws4_request, "
      "SignedHeaders=host;x-amz-date, Signature=" +
      sig);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Credential.AccessKeyID, "AKID");
  EXPECT_EQ(p->Credential.Date, "20250101");
  EXPECT_EQ(p->Credential.Region, "us-east-1");
  EXPECT_EQ(p->Credential.Service, "s3");
  EXPECT_EQ(p->SignedHeaders, (std::vector<std::string>{"host", "x-amz-date"}));
  EXPECT_EQ(p->Signature, sig);
}

TEST(ParseAuthorization, AcceptsAndRefuses) {
  const std::string cred = "Credential=AKID/20250101/us-east-1/s3/aws4_request";
  const std::string sh = "SignedHeaders=host;x-amz-date";
  const std::string sg = "Signature=" + std::string(64, 'a');
  struct Case {
    std::string value, err;  // err empty: parses
  } cases[] = {
      {"AWS4-HMAC-SHA256 " + sg + ",  Other=x ,," + sh + "," + cred + ",", ""},
      {"AWS4-HMAC-SHA256 Credential=AKID/20250101/us-east-1/s3/anything," + sh + "," + sg, ""},
      {"AWS4-HMAC-SHA256 " + cred + ",SignedHeaders=," + sg, ""},
      {"AWS4-HMAC-SHA256 Credential=X/1/2/3/4," + cred + "," + sh + "," + sg, ""},  // later wins
      {"AWS4-HMAC-SHA256\t" + cred + "," + sh + "," + sg, "unsupported authorization scheme"},
      {"aws4-hmac-sha256 " + cred + "," + sh + "," + sg, "unsupported authorization scheme"},
      {"AWS4-HMAC-SHA1 " + cred, "unsupported authorization scheme"},
      {"", "unsupported authorization scheme"},
      {"AWS4-HMAC-SHA256 Credential=AKID/20250101/us-east-1/s3," + sh + "," + sg,
       "malformed credential scope"},
      {"AWS4-HMAC-SHA256 " + cred + "," + sh + ", Signature =" + std::string(64, 'a'),
       "incomplete authorization header"},
      {"AWS4-HMAC-SHA256 " + cred + "," + sg, "incomplete authorization header"},
      {"AWS4-HMAC-SHA256 " + sh + "," + sg, "incomplete authorization header"},
      {"AWS4-HMAC-SHA256 Credential=/d/r/s/x," + sh + "," + sg, "incomplete authorization header"},
      {"AWS4-HMAC-SHA256 " + cred + "," + sh + ",Signature=", "incomplete authorization header"},
  };
  for (const auto& c : cases) {
    auto p = parseAuthorizationHeader(c.value);
    if (c.err.empty()) {
      EXPECT_TRUE(p) << c.value << ": " << p.error().message();
    } else {
      ASSERT_FALSE(p) << c.value;
      EXPECT_EQ(p.error().message(), c.err) << c.value;
    }
  }
  auto later = parseAuthorizationHeader(cases[3].value);
  EXPECT_EQ(later->Credential.AccessKeyID, "AKID");
  EXPECT_EQ(parseAuthorizationHeader(cases[2].value)->SignedHeaders, std::vector<std::string>{""});
}

TEST(AmzDate, Parses) {
  struct Case {
    std::string in;
    std::int64_t seconds;
    std::int32_t nanos;
  } cases[] = {
      {"19700101T000000Z", 0, 0},
      {"20130524T000000Z", 1369353600, 0},
      {"20240229T235959Z", 1709251199, 0},  // leap day
      {"20130524T000000.5Z", 1369353600, 500000000},
      {"20130524T000000,123456789123Z", 1369353600, 123456789},
      {"00010101T000000Z", -62135596800, 0},
      {"99991231T235959Z", 253402300799, 0},
  };
  for (const auto& c : cases) {
    auto t = parseAmzDate(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->Seconds, c.seconds) << c.in;
    EXPECT_EQ(t->Nanos, c.nanos) << c.in;
  }
}

TEST(AmzDate, Refuses) {
  struct Case {
    std::string in, reason;
  } cases[] = {
      {"", "not in the form YYYYMMDDTHHMMSSZ"},
      {"20130524T000000", "not in the form YYYYMMDDTHHMMSSZ"},
      {"20130524 000000Z", "not in the form YYYYMMDDTHHMMSSZ"},
      {"2013-05-24T00:00:00Z", "not in the form YYYYMMDDTHHMMSSZ"},
      {"20130524T000000.Z", "not in the form YYYYMMDDTHHMMSSZ"},
      {"20130524T000000.5xZ", "not in the form YYYYMMDDTHHMMSSZ"},
      {"20130524T000000Z ", "not in the form YYYYMMDDTHHMMSSZ"},
      {"Fri, 24 May 2013 00:00:00 GMT", "not in the form YYYYMMDDTHHMMSSZ"},
      {"20131324T000000Z", "month out of range"},
      {"20130024T000000Z", "month out of range"},
      {"20230229T000000Z", "day out of range"},
      {"20130431T000000Z", "day out of range"},
      {"20130500T000000Z", "day out of range"},
      {"20130524T240000Z", "hour out of range"},
      {"20130524T006000Z", "minute out of range"},
      {"20130524T000060Z", "second out of range"},
  };
  for (const auto& c : cases) {
    auto t = parseAmzDate(c.in);
    ASSERT_FALSE(t) << c.in;
    EXPECT_EQ(t.error().message(), "parsing time " + util::quote(c.in) + ": " + c.reason);
  }
}

TEST(VerifyHeader, ClockSkewEdges) {
  TestRequest t;
  testing::signHeader(t, kDate, {"host", "x-amz-date"});
  struct Case {
    nanoseconds offset;
    bool ok;
  } cases[] = {
      {seconds(0), true},
      {seconds(900), true},
      {-seconds(900), true},
      {seconds(900) + nanoseconds(1), false},
      {-seconds(900) - nanoseconds(1), false},
      {seconds(901), false},
      {-seconds(901), false},
  };
  for (const auto& c : cases) {
    auto id = Verify(t.view(), keys(), at(kDate, c.offset));
    EXPECT_EQ(id.has_value(), c.ok) << c.offset.count();
    if (!c.ok) {
      EXPECT_TRUE(id.error().Is(ErrRequestExpired));
    }
  }
  // Years outside the clock's range are merely far away, never a wrap-around.
  TestRequest far;
  testing::signHeader(far, "99991231T235959Z", {"host"});
  EXPECT_TRUE(Verify(far.view(), keys(), at(kDate)).error().Is(ErrRequestExpired));
}

TEST(VerifyHeader, Failures) {
  struct Case {
    std::string name;
    std::function<void(TestRequest&)> change;  // applied after signing
    std::optional<util::Error> sentinel;
    std::string text;
  } cases[] = {
      {"unknown key",
       [](TestRequest& t) {
         std::string a = t.headers.get("Authorization");
         t.headers.set("Authorization", a.replace(a.find("AKIA"), 4, "ZZZZ"));
         t.headers.set("X-Amz-Date", "garbage");  // the key is looked up first
       },
       ErrSignatureMismatch, ""},
      {"upper-case signature",
       [](TestRequest& t) {
         std::string a = t.headers.get("Authorization");
         for (size_t i = a.find("Signature=") + 10; i < a.size(); ++i)
           a[i] = static_cast<char>(std::toupper(a[i]));
         t.headers.set("Authorization", a);
       },
       ErrSignatureMismatch, ""},
      {"changed signed header", [](TestRequest& t) { t.headers.set("X-Amz-Meta-A", "2"); },
       ErrSignatureMismatch, ""},
      {"changed path", [](TestRequest& t) { t.path = "/test.txu"; }, ErrSignatureMismatch, ""},
      {"changed query", [](TestRequest& t) { t.query = "a=1"; }, ErrSignatureMismatch, ""},
      {"missing date",
       [](TestRequest& t) { t.headers.del("X-Amz-Date"); },
       {},
       "invalid or missing X-Amz-Date: parsing time \"\": not in the form YYYYMMDDTHHMMSSZ"},
      {"http date",
       [](TestRequest& t) {
         t.headers.del("X-Amz-Date");
         t.headers.set("Date", "Fri, 24 May 2013 00:00:00 GMT");
       },
       {},
       "invalid or missing X-Amz-Date: parsing time \"Fri, 24 May 2013 00:00:00 GMT\": not in the "
       "form YYYYMMDDTHHMMSSZ"},
  };
  for (const auto& c : cases) {
    TestRequest t;
    t.headers.add("X-Amz-Meta-A", "1");
    testing::signHeader(t, kDate, {"host", "x-amz-date", "x-amz-meta-a"});
    c.change(t);
    auto id = Verify(t.view(), keys(), at(kDate));
    ASSERT_FALSE(id) << c.name;
    if (c.sentinel) {
      EXPECT_TRUE(id.error().Is(*c.sentinel)) << c.name << ": " << id.error().message();
    } else {
      EXPECT_EQ(id.error().message(), c.text) << c.name;
    }
  }
}

TEST(VerifyHeader, DateHeaderAndUnsignedNamesAndToken) {
  TestRequest t;
  t.headers.add("Date", "20250101T000000Z");
  t.headers.add("X-Amz-S3session-Token", "tok");
  testing::signHeader(t, "", {"host", "date"});
  auto id = Verify(t.view(), keys(), at("20250101T000000Z"));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->AmzDate, "20250101T000000Z");
  EXPECT_EQ(id->SessionToken, "tok");  // need not be signed
  EXPECT_EQ(id->ContentSHA256, "");

  TestRequest empty;  // "SignedHeaders=" gives one empty name and the line ":"
  testing::signHeader(empty, kDate, {""});
  EXPECT_TRUE(Verify(empty.view(), keys(), at(kDate)));

  TestRequest odd;  // any scope: region, service and a date unlike X-Amz-Date
  testing::signHeader(odd, kDate, {"host"}, testing::kKeyID, testing::kSecret, "moon-1");
  EXPECT_TRUE(Verify(odd.view(), keys(), at(kDate)));
}

TEST(VerifyPresigned, WindowEdges) {
  struct Case {
    std::string expires;
    nanoseconds offset;
    bool ok;
  } cases[] = {
      {"60", seconds(60), true},
      {"60", seconds(60) + nanoseconds(1), false},
      {"60", -seconds(900), true},
      {"60", -seconds(901), false},
      {"60", -seconds(900) - nanoseconds(1), false},
      {"%2B60", seconds(60), true},  // "+60" as sent in a query
      {"060", seconds(60), true},
      {"31536000", seconds(31536000), true},
      {"7854018436", seconds(3600LL * 24 * 365 * 200), true},  // ends at 2262-04-11T23:47:16Z
  };
  for (const auto& c : cases) {
    TestRequest t;
    testing::presign(t, kDate, c.expires);
    auto id = Verify(t.view(), keys(), at(kDate, c.offset));
    EXPECT_EQ(id.has_value(), c.ok) << c.expires << " " << c.offset.count();
    if (!c.ok) {
      EXPECT_TRUE(id.error().Is(ErrRequestExpired));
    }
  }
}

// Every presigned URL expires: a lifetime above the operator's limit, or one whose end
// the clock never reaches, is refused before the window and the signature are checked.
TEST(VerifyPresigned, LifetimeLimits) {
  const std::string week =
      "X-Amz-Expires must be less than a week (in seconds) that is, the given X-Amz-Expires must "
      "be less than 604800 seconds";
  const std::string never = "X-Amz-Expires is too large: the URL would never expire";
  struct Case {
    std::string date, expires;
    std::int64_t limit;
    std::string error;  // empty: the URL verifies
  } cases[] = {
      {std::string(kDate), "31536000", 0, ""},
      {std::string(kDate), "7854018436", 0, ""},  // ends at the last second the clock reaches
      {std::string(kDate), "7854018437", 0, never},
      {std::string(kDate), "9223372036", 0, never},
      {std::string(kDate), "9223372036854775807", 0, never},
      {"20000101T000000Z", "9223372036854775807", 0, never},
      {std::string(kDate), "604800", 604800, ""},
      {std::string(kDate), "604801", 604800, week},
      {std::string(kDate), "9223372036854775807", 604800, week},
      {std::string(kDate), "3600", 3600, ""},
      {std::string(kDate), "3601", 3600, "X-Amz-Expires must be at most 3600 seconds"},
      {std::string(kDate), "31536000", 31536000, ""},
  };
  for (const auto& c : cases) {
    TestRequest t;
    testing::presign(t, c.date, c.expires);
    auto id = Verify(t.view(), keys(), at(kDate), {.MaxPresignedExpires = c.limit});
    if (c.error.empty()) {
      EXPECT_TRUE(id) << c.expires << " " << c.limit << ": " << id.error().message();
      continue;
    }
    ASSERT_FALSE(id) << c.expires << " " << c.limit;
    EXPECT_TRUE(id.error().Is(ErrExpiresTooLong)) << c.expires << " " << c.limit;
    EXPECT_EQ(id.error().message(), c.error) << c.expires << " " << c.limit;
  }
}

TEST(VerifyPresigned, Failures) {
  const std::string cred =
      "X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request";
  const std::string base =
      "X-Amz-Algorithm=AWS4-HMAC-SHA256&" + cred + "&X-Amz-Date=20130524T000000Z";
  struct Case {
    std::string query;
    std::optional<util::Error> sentinel;
    std::string text;
  } cases[] = {
      {"X-Amz-Algorithm=aws4-hmac-sha256&" + cred, {}, "unsupported presigned algorithm"},
      {"X-Amz-Algorithm=AWS4-HMAC-SHA1", {}, "unsupported presigned algorithm"},
      {"X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=a/b/c/d",
       {},
       "malformed X-Amz-Credential"},
      {"X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=OTHER/20130524/us-east-1/s3/aws4_request",
       ErrSignatureMismatch, ""},
      {"X-Amz-Algorithm=AWS4-HMAC-SHA256&" + cred,
       {},
       "invalid or missing X-Amz-Date: parsing time \"\": not in the form YYYYMMDDTHHMMSSZ"},
      {base, {}, "invalid X-Amz-Expires"},
      {base + "&X-Amz-Expires=", {}, "invalid X-Amz-Expires"},
      {base + "&X-Amz-Expires=0", {}, "invalid X-Amz-Expires"},
      {base + "&X-Amz-Expires=-5", {}, "invalid X-Amz-Expires"},
      {base + "&X-Amz-Expires=abc", {}, "invalid X-Amz-Expires"},
      {base + "&X-Amz-Expires=99999999999999999999", {}, "invalid X-Amz-Expires"},
      {"X-Amz-Algorithm=AWS4-HMAC-SHA256&" + cred + "&X-Amz-Date=20120101T000000Z&X-Amz-Expires=60",
       ErrRequestExpired, ""},  // expired comes before the missing signature
      {base + "&X-Amz-Expires=60&X-Amz-Signature=" + std::string(64, 'a'),
       {},
       "incomplete presigned request"},
      {base + "&X-Amz-Expires=60&X-Amz-SignedHeaders=&X-Amz-Signature=" + std::string(64, 'a'),
       {},
       "incomplete presigned request"},
      {base + "&X-Amz-Expires=60&X-Amz-SignedHeaders=host", {}, "incomplete presigned request"},
      {base + "&X-Amz-Expires=60&X-Amz-SignedHeaders=host&X-Amz-Signature=" + std::string(64, 'a'),
       ErrSignatureMismatch, ""},
  };
  for (const auto& c : cases) {
    TestRequest t;
    t.query = c.query;
    auto id = Verify(t.view(), keys(), at(kDate));
    ASSERT_FALSE(id) << c.query;
    if (c.sentinel) {
      EXPECT_TRUE(id.error().Is(*c.sentinel)) << c.query << ": " << id.error().message();
    } else {
      EXPECT_EQ(id.error().message(), c.text) << c.query;
    }
  }
}

TEST(VerifyPresigned, ExtraParametersAndUnsignedBody) {
  TestRequest t;
  t.method = "PUT";
  t.query = "partNumber=1&uploadId=x%2By";
  t.headers.add("X-Amz-Content-Sha256", "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
  const std::string sig = testing::presign(t, kDate, "60");
  auto id = Verify(t.view(), keys(), at(kDate));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->Signature, sig);
  EXPECT_EQ(id->ContentSHA256, "");  // the body of a presigned upload is never decoded

  TestRequest appended = t;
  appended.query += "&acl";
  EXPECT_TRUE(Verify(appended.view(), keys(), at(kDate)).error().Is(ErrSignatureMismatch));
}

TEST(Verify, ChoiceOfMethod) {
  TestRequest presigned = presignedVector();
  presigned.headers.add("Authorization", "AWS4-HMAC-SHA256 garbage");
  EXPECT_TRUE(Verify(presigned.view(), keys(), at(kDate)));  // the header is not looked at

  TestRequest wrongAlgorithm = rangeVector();  // a valid header does not rescue it
  wrongAlgorithm.query = "X-Amz-Algorithm=AWS4-HMAC-SHA1";
  EXPECT_EQ(Verify(wrongAlgorithm.view(), keys(), at(kDate)).error().message(),
            "unsupported presigned algorithm");

  TestRequest emptyAlgorithm;  // an empty X-Amz-Algorithm leaves the header in charge
  emptyAlgorithm.query = "X-Amz-Algorithm=";
  testing::signHeader(emptyAlgorithm, kDate, {"host"});
  EXPECT_TRUE(Verify(emptyAlgorithm.view(), keys(), at(kDate)));

  TestRequest unsigned_;
  unsigned_.headers.add("X-Amz-Date", std::string(kDate));
  auto none = Verify(unsigned_.view(), keys(), at(kDate));
  EXPECT_TRUE(none.error().Is(ErrNoSignature));
  EXPECT_EQ(none.error().message(), "no sigv4 signature present");

  TestRequest emptyHeader;
  emptyHeader.headers.add("Authorization", "");
  EXPECT_TRUE(Verify(emptyHeader.view(), keys(), at(kDate)).error().Is(ErrNoSignature));

  TestRequest otherScheme;  // not unsigned: another scheme is refused as such
  otherScheme.headers.add("Authorization", "Basic dXNlcjpwdw==");
  EXPECT_EQ(Verify(otherScheme.view(), keys(), at(kDate)).error().message(),
            "unsupported authorization scheme");
  // Signature V2 is verified unless the operator turned it off; then its header is
  // another scheme, as before.
  TestRequest v2 = otherScheme;
  v2.headers.set("Authorization", "AWS AKIAIOSFODNN7EXAMPLE:sig");
  EXPECT_TRUE(Verify(v2.view(), keys(), at(kDate)).error().Is(ErrAccessDenied));  // no date
  EXPECT_EQ(Verify(v2.view(), keys(), at(kDate), {.SignatureV2 = false}).error().message(),
            "unsupported authorization scheme");
}

TEST(Verify, ErrorValuesAndTexts) {
  struct Case {
    const util::Error& err;
    std::string text;
  } cases[] = {
      {ErrNoSignature, "no sigv4 signature present"},
      {ErrSignatureMismatch, "signature does not match"},
      {ErrRequestExpired, "request expired"},
      {ErrChunkSignatureMismatch, "chunk signature does not match"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.message(), c.text);
    EXPECT_FALSE(util::Error(c.text).Is(c.err));  // identity, not text
  }
}

}  // namespace
}  // namespace quarlo::auth
