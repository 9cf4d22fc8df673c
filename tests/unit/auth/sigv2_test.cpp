// Signature V2: the published examples of the S3 developer guide, the string to sign
// piece by piece, dates, the header parser, and the outcomes of both forms.
#include "auth/sigv2.h"

#include <gtest/gtest.h>

#include "auth/caller.h"
#include "auth/session.h"
#include "auth/testutil.h"

namespace quarlo::auth {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::keys;
using testing::kKeyID;
using testing::kSecret;
using testing::TestRequest;

util::TimePoint epoch(std::int64_t s) { return util::TimePoint(seconds(s)); }

util::TimePoint dated(std::string_view httpDate) { return epoch(*parseV2Date(httpDate)); }

TestRequest request(std::string method, std::string path, std::string query = "") {
  TestRequest t;
  t.method = std::move(method);
  t.path = std::move(path);
  t.query = std::move(query);
  return t;
}

// Sets the Authorization header, signed with `secret` over what `t` now holds.
std::string signV2(TestRequest& t, std::string_view keyID = kKeyID,
                   std::string_view secret = kSecret) {
  const std::string sig = signatureV2(
      secret, buildStringToSignV2(t.view(), util::Query::parse(t.query), V2Form::Header));
  t.headers.set("Authorization", "AWS " + std::string(keyID) + ":" + sig);
  return sig;
}

// Appends AWSAccessKeyId, Expires and the Signature made with `secret`.
std::string presignV2(TestRequest& t, std::int64_t expires, std::string_view keyID = kKeyID,
                      std::string_view secret = kSecret) {
  if (!t.query.empty()) t.query += "&";
  t.query += "AWSAccessKeyId=" + std::string(keyID) + "&Expires=" + std::to_string(expires);
  const std::string sig = signatureV2(
      secret, buildStringToSignV2(t.view(), util::Query::parse(t.query), V2Form::Query));
  t.query += "&Signature=" + uriEncode(sig, true);
  return sig;
}

// The examples of the developer guide's Signature V2 chapter, with the bucket moved
// from the host name into the path (this server addresses buckets by path). The
// guide's DELETE example is left out: its string to sign carries the x-amz-date value
// on the Date line, against the guide's own rule that the line is then empty.
TEST(SigV2Vectors, DeveloperGuide) {
  struct Case {
    std::string name;
    TestRequest request;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string signature;
  } cases[] = {
      {"object GET",
       request("GET", "/johnsmith/photos/puppy.jpg"),
       {{"Date", "Tue, 27 Mar 2007 19:36:42 +0000"}},
       "bWq2s1WEIj+Ydj0vQ697zp+IXMU="},
      {"object PUT",
       request("PUT", "/johnsmith/photos/puppy.jpg"),
       {{"Content-Type", "image/jpeg"},
        {"Content-Length", "94328"},
        {"Date", "Tue, 27 Mar 2007 21:15:45 +0000"}},
       "MyyxeRY7whkBe+bq8fHCL/2kKUg="},
      {"list: listing parameters are not signed",
       request("GET", "/johnsmith/", "prefix=photos&max-keys=50&marker=puppy"),
       {{"User-Agent", "Mozilla/5.0"}, {"Date", "Tue, 27 Mar 2007 19:42:41 +0000"}},
       "htDYFYduRNen8P9ZfE/s9SuKy0U="},
      {"fetch a sub-resource", request("GET", "/johnsmith/", "acl"),
       {{"Date", "Tue, 27 Mar 2007 19:44:46 +0000"}}, "c2WLPFtWHVgbEmeEG93a4cG37dM="},
      {"upload with x-amz headers, one of them twice",
       request("PUT", "/static.johnsmith.net/db-backup.dat.gz"),
       {{"User-Agent", "curl/7.15.5"},
        {"Date", "Tue, 27 Mar 2007 21:06:08 +0000"},
        {"x-amz-acl", "public-read"},
        {"content-type", "application/x-download"},
        {"Content-MD5", "4gJE4saaMU4BqNR0kLY+lw=="},
        {"X-Amz-Meta-ReviewedBy", "joe@johnsmith.net"},
        {"X-Amz-Meta-ReviewedBy", "jane@johnsmith.net"},
        {"X-Amz-Meta-FileChecksum", "0x02661779"},
        {"X-Amz-Meta-ChecksumAlgorithm", "crc32"},
        {"Content-Disposition", "attachment; filename=database.dat"},
        {"Content-Encoding", "gzip"},
        {"Content-Length", "5913339"}},
       "ilyl83RwaSoYIEdixDQcA4OnAnc="},
      {"list all buckets", request("GET", "/"), {{"Date", "Wed, 28 Mar 2007 01:29:59 +0000"}},
       "qGdzdERIC03wnaRNKh6OqZehG9s="},
      {"unicode keys: the path as sent",
       request("GET", "/dictionary/fran%C3%A7ais/pr%c3%a9f%c3%a8re"),
       {{"Date", "Wed, 28 Mar 2007 01:49:49 +0000"}},
       "DNEZGsoieTZ92F3bUfSPQcbGmlM="},
  };
  for (auto& c : cases) {
    TestRequest& t = c.request;
    for (const auto& [name, value] : c.headers) t.headers.add(name, value);
    t.headers.add("Authorization", "AWS " + std::string(kKeyID) + ":" + c.signature);
    auto id = Verify(t.view(), keys(), dated(t.headers.get("Date")));
    ASSERT_TRUE(id) << c.name << ": " << id.error().message();
    EXPECT_EQ(id->AccessKeyID, kKeyID) << c.name;
    EXPECT_EQ(id->Signature, c.signature) << c.name;
    EXPECT_EQ(id->AmzDate, t.headers.get("Date")) << c.name;
    EXPECT_EQ(id->ContentSHA256, "") << c.name;  // the payload is not signed
  }
}

TEST(SigV2Vectors, DeveloperGuideQueryString) {
  TestRequest t = request("GET", "/johnsmith/photos/puppy.jpg",
                          "AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Expires=1175139620&"
                          "Signature=NpgCjnDzrM%2BWFzoENXmpNDUsSn8%3D");
  auto id = Verify(t.view(), keys(), epoch(1175139620 - 60));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->Signature, "NpgCjnDzrM+WFzoENXmpNDUsSn8=");
  EXPECT_EQ(id->AmzDate, "1175139620");
}

TEST(SigV2, StringToSign) {
  struct Case {
    std::string name;
    V2Form form;
    TestRequest request;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  } cases[] = {
      {"sub-resources sorted, values decoded, bare keys stay bare", V2Form::Header,
       request("GET", "/b/k", "versionId=v%2B1%20x&prefix=p&uploads&acl="),
       {{"Date", "D"}},
       "GET\n\n\nD\n/b/k?acl=&uploads&versionId=v+1 x"},
      {"a '+' in a value stays a '+'", V2Form::Header, request("GET", "/b/k", "versionId=a+b"),
       {{"Date", "D"}}, "GET\n\n\nD\n/b/k?versionId=a+b"},
      {"multipart parameters", V2Form::Header,
       request("PUT", "/b/k", "uploadId=abc&partNumber=2"),
       {{"Date", "D"}},
       "PUT\n\n\nD\n/b/k?partNumber=2&uploadId=abc"},
      {"response overrides and delete", V2Form::Header,
       request("POST", "/b/", "response-expires=x&delete&response-content-type=text%2Fplain"),
       {{"Date", "D"}},
       "POST\n\n\nD\n/b/?delete&response-content-type=text/plain&response-expires=x"},
      {"other parameters are not signed", V2Form::Header,
       request("GET", "/b/", "list-type=2&prefix=x&max-keys=3&renameObject&X-Amz-Date=1"),
       {{"Date", "D"}},
       "GET\n\n\nD\n/b/"},
      {"the path as sent", V2Form::Header, request("GET", "/b/a%20b+c%2Fd"), {{"Date", "D"}},
       "GET\n\n\nD\n/b/a%20b+c%2Fd"},
      {"x-amz headers lower-cased, sorted, joined and unfolded", V2Form::Header,
       request("PUT", "/b/k"),
       {{"X-Amz-Meta-B", "b1"},
        {"x-amz-meta-a", "line1 \r\n\t line2"},
        {"Date", "D"},
        {"X-AMZ-META-B", "b2"},
        {"X-Other", "not signed"},
        {"Content-MD5", "bWQ1"},
        {"Content-Type", "text/plain"}},
       "PUT\nbWQ1\ntext/plain\nD\nx-amz-meta-a:line1 line2\nx-amz-meta-b:b1,b2\n/b/k"},
      {"x-amz-date empties the Date line", V2Form::Header, request("DELETE", "/b/k"),
       {{"Date", "Tue, 27 Mar 2007 21:20:27 +0000"},
        {"x-amz-date", "Tue, 27 Mar 2007 21:20:26 +0000"}},
       "DELETE\n\n\n\nx-amz-date:Tue, 27 Mar 2007 21:20:26 +0000\n/b/k"},
      {"query form: Expires is the date, Date is not", V2Form::Query,
       request("GET", "/b/k", "AWSAccessKeyId=K&Expires=1700000000&Signature=x"),
       {{"Date", "D"}},
       "GET\n\n\n1700000000\n/b/k"},
      {"query form: header values from the query when the headers are absent", V2Form::Query,
       request("PUT", "/b/k",
               "Expires=9&content-type=text%2Fplain&content-md5=bWQ1&"
               "x-amz-security-token=tok&X-Amz-Meta-A=1"),
       {{"x-amz-meta-a", "0"}},
       "PUT\nbWQ1\ntext/plain\n9\nx-amz-meta-a:0,1\nx-amz-security-token:tok\n/b/k"},
      {"query form: a header wins over its query parameter", V2Form::Query,
       request("PUT", "/b/k", "Expires=9&content-type=text%2Fplain"),
       {{"Content-Type", "image/png"}},
       "PUT\n\nimage/png\n9\n/b/k"},
      {"header form: query parameters are no headers", V2Form::Header,
       request("GET", "/b/k", "x-amz-meta-a=1&content-type=x"),
       {{"Date", "D"}},
       "GET\n\n\nD\n/b/k"},
  };
  for (auto& c : cases) {
    TestRequest& t = c.request;
    for (const auto& [name, value] : c.headers) t.headers.add(name, value);
    EXPECT_EQ(buildStringToSignV2(t.view(), util::Query::parse(t.query), c.form), c.want)
        << c.name;
  }
}

TEST(SigV2, Dates) {
  constexpr std::int64_t kT = 1175024202;  // 2007-03-27T19:36:42Z
  struct Case {
    std::string text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"Tue, 27 Mar 2007 19:36:42 +0000", kT},
      {"Tue, 27 Mar 2007 19:36:42 GMT", kT},
      {"Tue, 27 Mar 2007 20:36:42 +0100", kT},
      {"Tue, 27 Mar 2007 18:06:42 -0130", kT},
      {"Tuesday, 27-Mar-07 19:36:42 GMT", kT},
      {"Tue Mar 27 19:36:42 2007", kT},
      {"Tue, 27 Mar 2007 19:36:42 +2460", std::nullopt},
      {"Tue, 27 Mar 2007 19:36:42 +00", std::nullopt},
      {"20070327T193642Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseV2Date(c.text), c.want) << c.text;
}

TEST(SigV2, ParseAuthorization) {
  const std::string malformed =
      "AWS authorization header is invalid.  Expected AwsAccessKeyId:signature";
  struct Case {
    std::string value, key, signature, error;
  } cases[] = {
      {"AWS AKID:c2ln", "AKID", "c2ln", ""},
      {"AWS  AKID:c2ln ", "AKID", "c2ln", ""},
      {"AWS AKID", "", "", malformed},
      {"AWS :c2ln", "", "", malformed},
      {"AWS AKID:", "", "", malformed},
      {"AWS ", "", "", malformed},
  };
  for (const auto& c : cases) {
    auto p = parseV2Authorization(c.value);
    if (!c.error.empty()) {
      ASSERT_FALSE(p) << c.value;
      EXPECT_EQ(p.error().message(), c.error) << c.value;
      continue;
    }
    ASSERT_TRUE(p) << c.value;
    EXPECT_EQ(p->AccessKeyID, c.key);
    EXPECT_EQ(p->Signature, c.signature);
  }
  // Through Verify, a malformed V2 header is such a failure, not an unsigned request.
  TestRequest t;
  t.headers.add("Authorization", "AWS AKID");
  EXPECT_EQ(Verify(t.view(), keys(), epoch(0)).error().message(), malformed);
}

constexpr std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

TestRequest headerSigned(std::string_view dateName, std::int64_t at, std::string_view keyID = kKeyID,
                         std::string_view secret = kSecret) {
  TestRequest t = request("PUT", "/b/k");
  t.headers.add(std::string(dateName), util::formatHTTPDate(util::Timestamp::FromUnix(at, 0)));
  t.headers.add("Content-Type", "text/plain");
  signV2(t, keyID, secret);
  return t;
}

TEST(SigV2, HeaderOutcomes) {
  struct Case {
    std::string name;
    TestRequest request;
    util::TimePoint now;
    std::optional<util::Error> sentinel;  // nullopt: verifies
    std::string text;                     // the client's message where it varies
  } cases[] = {
      {"Date now", headerSigned("Date", kNow), epoch(kNow), {}, ""},
      {"Date 900 s behind", headerSigned("Date", kNow - 900), epoch(kNow), {}, ""},
      {"Date 900 s ahead", headerSigned("Date", kNow + 900), epoch(kNow), {}, ""},
      {"Date 901 s behind", headerSigned("Date", kNow - 901), epoch(kNow), ErrRequestExpired, ""},
      {"Date 900 s and a nanosecond ahead", headerSigned("Date", kNow + 900),
       epoch(kNow) - nanoseconds(1), ErrRequestExpired, ""},
      {"x-amz-date now", headerSigned("x-amz-date", kNow), epoch(kNow), {}, ""},
      {"unknown key", headerSigned("Date", kNow, "AKIDUNKNOWN"), epoch(kNow),
       ErrUnknownAccessKey, ""},
      {"wrong secret", headerSigned("Date", kNow, kKeyID, "not-the-secret"), epoch(kNow),
       ErrSignatureMismatch, ""},
  };
  for (const auto& c : cases) {
    auto id = Verify(c.request.view(), keys(), c.now);
    if (!c.sentinel) {
      EXPECT_TRUE(id) << c.name << ": " << id.error().message();
      continue;
    }
    ASSERT_FALSE(id) << c.name;
    EXPECT_TRUE(id.error().Is(*c.sentinel)) << c.name << ": " << id.error().message();
  }

  // What changes after signing breaks the signature; the date found first.
  auto broken = [](auto change) {
    TestRequest t = headerSigned("Date", kNow);
    change(t);
    return Verify(t.view(), keys(), epoch(kNow));
  };
  EXPECT_TRUE(broken([](TestRequest& t) { t.headers.set("Content-Type", "image/png"); })
                  .error()
                  .Is(ErrSignatureMismatch));
  EXPECT_TRUE(broken([](TestRequest& t) { t.headers.add("x-amz-meta-a", "1"); })
                  .error()
                  .Is(ErrSignatureMismatch));
  EXPECT_TRUE(broken([](TestRequest& t) { t.query = "acl"; }).error().Is(ErrSignatureMismatch));
  EXPECT_TRUE(broken([](TestRequest& t) { t.path = "/b/other"; }).error().Is(ErrSignatureMismatch));
  EXPECT_TRUE(broken([](TestRequest& t) {
                const std::string a = t.headers.get("Authorization");
                t.headers.set("Authorization", a.substr(0, a.size() - 2) + "A=");
              })
                  .error()
                  .Is(ErrSignatureMismatch));
  // Unsigned parameters and headers may change.
  EXPECT_TRUE(broken([](TestRequest& t) { t.query = "prefix=x"; }));
  EXPECT_TRUE(broken([](TestRequest& t) { t.headers.add("User-Agent", "x"); }));

  // Without a usable date.
  for (std::string date : {"", "20260101T000000Z", "yesterday"}) {
    TestRequest t = request("GET", "/b/k");
    if (!date.empty()) t.headers.add("Date", date);
    signV2(t);
    auto id = Verify(t.view(), keys(), epoch(kNow));
    ASSERT_FALSE(id) << date;
    EXPECT_TRUE(id.error().Is(ErrAccessDenied)) << date;
    EXPECT_EQ(id.error().message(), "AWS authentication requires a valid Date or x-amz-date header");
  }
  // x-amz-date wins over a stale Date.
  TestRequest both = request("GET", "/b/k");
  both.headers.add("Date", util::formatHTTPDate(util::Timestamp::FromUnix(kNow - 86400, 0)));
  both.headers.add("x-amz-date", util::formatHTTPDate(util::Timestamp::FromUnix(kNow, 0)));
  signV2(both);
  EXPECT_TRUE(Verify(both.view(), keys(), epoch(kNow)));
}

TEST(SigV2, PresignedOutcomes) {
  const std::string missing =
      "Query-string authentication requires the Signature, Expires and AWSAccessKeyId "
      "parameters";
  auto presigned = [](std::int64_t expires, std::string_view keyID = kKeyID,
                      std::string_view secret = kSecret) {
    TestRequest t = request("GET", "/b/k", "response-content-type=text%2Fplain");
    presignV2(t, expires, keyID, secret);
    return t;
  };
  struct Case {
    std::string name;
    TestRequest request;
    util::TimePoint now;
    std::int64_t limit;
    std::optional<util::Error> sentinel;  // nullopt: verifies
    std::string text;                     // the client's message where it varies
  } cases[] = {
      {"valid", presigned(kNow + 60), epoch(kNow), 0, {}, ""},
      {"at the second it expires", presigned(kNow), epoch(kNow), 0, {}, ""},
      {"a nanosecond later", presigned(kNow), epoch(kNow) + nanoseconds(1), 0, ErrAccessDenied,
       "Request has expired"},
      {"long ago", presigned(-5), epoch(kNow), 0, ErrAccessDenied, "Request has expired"},
      {"a year", presigned(kNow + 31536000), epoch(kNow), 0, {}, ""},
      {"the clock's last second", presigned(9223372036), epoch(kNow), 0, {}, ""},
      {"past the clock's range", presigned(9223372037), epoch(kNow), 0, ErrExpiresTooLong,
       "Expires is too large: the URL would never expire"},
      {"within the limit and the skew allowance", presigned(kNow + 3600 + 900), epoch(kNow), 3600,
       {}, ""},
      {"beyond them", presigned(kNow + 3600 + 901), epoch(kNow), 3600, ErrExpiresTooLong,
       "Expires must be at most 3600 seconds from now"},
      {"unknown key", presigned(kNow + 60, "AKIDUNKNOWN"), epoch(kNow), 0, ErrUnknownAccessKey,
       ""},
      {"wrong secret", presigned(kNow + 60, kKeyID, "x"), epoch(kNow), 0, ErrSignatureMismatch,
       ""},
      {"no Signature", request("GET", "/b/k", "AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Expires=1"),
       epoch(kNow), 0, ErrAccessDenied, missing},
      {"no Expires", request("GET", "/b/k", "AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Signature=c2ln"),
       epoch(kNow), 0, ErrAccessDenied, missing},
      {"Expires not a number",
       request("GET", "/b/k", "AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Expires=soon&Signature=c2ln"),
       epoch(kNow), 0, ErrAccessDenied, "Invalid date (should be seconds since epoch): soon"},
  };
  for (const auto& c : cases) {
    auto id = Verify(c.request.view(), keys(), c.now, {.MaxPresignedExpires = c.limit});
    if (!c.sentinel) {
      EXPECT_TRUE(id) << c.name << ": " << id.error().message();
      continue;
    }
    ASSERT_FALSE(id) << c.name;
    EXPECT_TRUE(id.error().Is(*c.sentinel)) << c.name << ": " << id.error().message();
    if (!c.text.empty()) {
      EXPECT_EQ(id.error().message(), c.text) << c.name;
    }
  }

  // Signed parameters cannot change; a '+' left unescaped in the signature is a '+'.
  TestRequest t = presigned(kNow + 60);
  TestRequest tampered = t;
  tampered.query.replace(tampered.query.find("text%2Fplain"), 12, "text%2Fhtml");
  EXPECT_TRUE(Verify(tampered.view(), keys(), epoch(kNow)).error().Is(ErrSignatureMismatch));
  TestRequest later = t;
  later.query.replace(later.query.find("Expires=") + 8, 10, std::to_string(kNow + 61));
  EXPECT_TRUE(Verify(later.view(), keys(), epoch(kNow)).error().Is(ErrSignatureMismatch));
  TestRequest plus = request("GET", "/johnsmith/photos/puppy.jpg",
                             "AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Expires=1175139620&"
                             "Signature=NpgCjnDzrM+WFzoENXmpNDUsSn8%3D");
  EXPECT_TRUE(Verify(plus.view(), keys(), epoch(1175139620)));
}

TEST(SigV2, ChoiceOfMethodAndSwitch) {
  TestRequest v2query = request("GET", "/b/k");
  presignV2(v2query, kNow + 60);
  TestRequest v2header = headerSigned("Date", kNow);

  // Off, V2 requests are seen as before: the query form unsigned, the header another scheme.
  const VerifyOptions off{.SignatureV2 = false};
  EXPECT_TRUE(Verify(v2query.view(), keys(), epoch(kNow), off).error().Is(ErrNoSignature));
  EXPECT_EQ(Verify(v2header.view(), keys(), epoch(kNow), off).error().message(),
            "unsupported authorization scheme");

  // V4 presigned wins over a V2 query; a V2 query over an Authorization header.
  TestRequest both = v2query;
  both.query += "&X-Amz-Algorithm=AWS4-HMAC-SHA1";
  EXPECT_EQ(Verify(both.view(), keys(), epoch(kNow)).error().message(),
            "unsupported presigned algorithm");
  TestRequest queryAndHeader = v2query;
  queryAndHeader.headers.add("Authorization", "AWS4-HMAC-SHA256 garbage");
  EXPECT_TRUE(Verify(queryAndHeader.view(), keys(), epoch(kNow)));

  // A streaming announcement does not make a V2 body streaming.
  TestRequest streaming = request("PUT", "/b/k");
  streaming.headers.add("Date", util::formatHTTPDate(util::Timestamp::FromUnix(kNow, 0)));
  streaming.headers.add("x-amz-content-sha256", "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
  signV2(streaming);
  auto id = Verify(streaming.view(), keys(), epoch(kNow));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->ContentSHA256, "");
}

// A bucket's resource is "/<bucket>/" (what clients sign for a path-style "/<bucket>"),
// and the path as sent verifies too; an object's path must be exactly as sent.
TEST(SigV2, BucketResource) {
  auto signedFor = [](std::string sentPath, std::string signedPath, std::string query) {
    TestRequest t = request("GET", std::move(signedPath), std::move(query));
    t.headers.add("Date", util::formatHTTPDate(util::Timestamp::FromUnix(kNow, 0)));
    signV2(t);
    t.path = std::move(sentPath);
    return Verify(t.view(), keys(), epoch(kNow));
  };
  EXPECT_TRUE(signedFor("/b", "/b/", "delete"));
  EXPECT_TRUE(signedFor("/b", "/b", ""));
  EXPECT_TRUE(signedFor("/b/", "/b/", "prefix=x"));
  EXPECT_TRUE(signedFor("/b/", "/b", "").error().Is(ErrSignatureMismatch));
  EXPECT_TRUE(signedFor("/b/k", "/b/k/", "").error().Is(ErrSignatureMismatch));
  EXPECT_TRUE(signedFor("/", "//", "").error().Is(ErrSignatureMismatch));
}

// Session tokens travel in x-amz-security-token, as a header or a presigned URL's
// parameter, and a request presenting one is verified with the session's secret.
TEST(SigV2, SessionTokens) {
  const config::Bucket cfg{"photos", "/srv/photos", false,
                           {{"read-write", std::string(kKeyID), std::string(kSecret)}}};
  const BucketAuth photos(cfg);
  const Session s =
      CreateSession("photos", kKeyID, kSecret, AccessReadWrite, epoch(kNow));

  TestRequest header = request("PUT", "/photos/k");
  header.headers.add("Date", util::formatHTTPDate(util::Timestamp::FromUnix(kNow, 0)));
  header.headers.add("x-amz-security-token", s.Token);
  signV2(header, kKeyID, s.SecretAccessKey);
  auto caller = VerifyForBucket(header.view(), photos, epoch(kNow));
  ASSERT_TRUE(caller) << caller.error().message();
  EXPECT_EQ(caller->Identity.SessionToken, s.Token);
  EXPECT_EQ(caller->SecretAccessKey, s.SecretAccessKey);
  EXPECT_EQ(caller->Access, AccessReadWrite);

  TestRequest query = request("GET", "/photos/k", "x-amz-security-token=" + s.Token);
  presignV2(query, kNow + 60, kKeyID, s.SecretAccessKey);
  caller = VerifyForBucket(query.view(), photos, epoch(kNow));
  ASSERT_TRUE(caller) << caller.error().message();
  EXPECT_EQ(caller->Identity.SessionToken, s.Token);

  // The key's own secret does not verify a request presenting the token.
  TestRequest own = request("GET", "/photos/k", "x-amz-security-token=" + s.Token);
  presignV2(own, kNow + 60);
  EXPECT_TRUE(VerifyForBucket(own.view(), photos, epoch(kNow)).error().Is(ErrSignatureMismatch));
  // A token after its session's end.
  EXPECT_TRUE(VerifyForBucket(query.view(), photos, epoch(kNow) + kSessionLifetime + seconds(1))
                  .error()
                  .Is(ErrInvalidSessionToken));
}

}  // namespace
}  // namespace quarlo::auth
