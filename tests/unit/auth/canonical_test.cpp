// The canonical forms, byte for byte: published vectors and each rule's edge cases.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "auth/canonical.h"
#include "auth/testutil.h"
#include "util/digest.h"
#include "util/hex.h"

namespace quarlo::auth {
namespace {

using testing::TestRequest;

TEST(CanonicalRequest, GetWithRangeVector) {
  TestRequest t;
  t.headers.add("Range", "bytes=0-9");
  t.headers.add("x-amz-content-sha256", std::string(kEmptySHA256));
  t.headers.add("x-amz-date", "20130524T000000Z");
  const std::vector<std::string> names = {"host", "range", "x-amz-content-sha256", "x-amz-date"};
  const std::string canonical = buildCanonicalRequest(t.view(), {}, names, kEmptySHA256);
  EXPECT_EQ(canonical,
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(util::sha256Hex(canonical),
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  const CredentialParts c{"AKIAIOSFODNN7EXAMPLE", "20130524", "us-east-1", "s3"};
  EXPECT_EQ(requestSignature(testing::kSecret, c, "20130524T000000Z", canonical),
            "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(CanonicalURI, DecodesOnceEncodesOnce) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/photos/2024/", "/photos/2024/"},
      {"/b/a%2Fb", "/b/a/b"},
      {"/b/a%2fb", "/b/a/b"},
      {"/b/caf%c3%a9", "/b/caf%C3%A9"},
      {"/b/caf%C3%A9", "/b/caf%C3%A9"},
      {"/b/a+b", "/b/a%2Bb"},
      {"/b/a%20b", "/b/a%20b"},
      {"/b/a~b", "/b/a~b"},
      {"/b/100%25", "/b/100%25"},         // a key holding '%' is not encoded twice
      {"/b/x%zz/y%41", "/b/x%25zz/yA"},   // malformed escape: that segment undecoded
      {"/b/a*b!c", "/b/a%2Ab%21c"},
      {"/b//c", "/b//c"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalURI(c.in), c.want) << c.in;
}

TEST(URIEncode, ByteByByte) {
  struct Case {
    std::string in;
    bool encodeSlash;
    std::string want;
  } cases[] = {
      {"AZaz09-._~", true, "AZaz09-._~"},
      {"a/b", false, "a/b"},
      {"a/b", true, "a%2Fb"},
      {" +*%", true, "%20%2B%2A%25"},
      {"\xC3\xA9", true, "%C3%A9"},
      {std::string("\x00\xff", 2), true, "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(uriEncode(c.in, c.encodeSlash), c.want) << c.in;
}

TEST(CanonicalQuery, SortsDecodedAndEncodesOnce) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"", ""},
      {"b=2&a=1&b=1", "a=1&b=1&b=2"},
      {"uploads", "uploads="},
      {"a=x+y", "a=x%20y"},
      {"p=a/b", "p=a%2Fb"},
      {"X-Amz-Signature=abc&a=1", "a=1"},
      {"x-amz-signature=abc", "x-amz-signature=abc"},  // exact name only
      {"k=%E2%98%83&k=%2B", "k=%2B&k=%E2%98%83"},
      {"B=1&a=1&_=1", "B=1&_=1&a=1"},  // byte order: upper case, '_', lower case
      {"a=1;b=2&c=3", "c=3"},          // the query decoder's rules hold
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalQuery(util::Query::parse(c.raw)), c.want) << c.raw;
}

TEST(CanonicalHeaders, Lines) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> names;
    std::string want;
  } cases[] = {
      {"host and date", {{"X-Amz-Date", "20130524T000000Z"}}, {"host", "x-amz-date"},
       "host:examplebucket.s3.amazonaws.com:9000\nx-amz-date:20130524T000000Z\n"},
      {"absent header", {}, {"x-amz-meta-missing"}, "x-amz-meta-missing:\n"},
      {"repeated header", {{"X-Foo", "a"}, {"x-foo", "  b  c  "}}, {"x-foo"}, "x-foo:a,b c\n"},
      {"sorted as sent", {{"X-Amz-Date", "d"}}, {"host", "X-Amz-Date"},
       "x-amz-date:d\nhost:examplebucket.s3.amazonaws.com:9000\n"},
      {"listed twice", {{"a", "1"}}, {"a", "a"}, "a:1\na:1\n"},
      {"empty name", {}, {""}, ":\n"},
      {"tabs and unicode space", {{"a", "\xC2\xA0x\t\ty\xE3\x80\x80"}}, {"a"}, "a:x y\n"},
  };
  for (const auto& c : cases) {
    TestRequest t;
    t.host = "examplebucket.s3.amazonaws.com:9000";
    for (const auto& [n, v] : c.headers) t.headers.add(n, v);
    EXPECT_EQ(canonicalHeaders(t.view(), c.names), c.want) << c.name;
  }
}

TEST(CanonicalRequest, SignedHeaderLineKeepsClientSpelling) {
  TestRequest t;
  t.headers.add("X-Amz-Date", "20130524T000000Z");
  const std::string cr =
      buildCanonicalRequest(t.view(), {}, std::vector<std::string>{"Host", "X-Amz-Date"}, "");
  EXPECT_EQ(cr,
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nx-amz-date:20130524T000000Z\n\n"
            "Host;X-Amz-Date\nUNSIGNED-PAYLOAD");
  EXPECT_TRUE(buildCanonicalRequestPresigned(t.view(), {}, std::vector<std::string>{"host"})
                  .ends_with("\nhost\nUNSIGNED-PAYLOAD"));
}

TEST(CollapseSpaces, RunsAndInvalidUTF8) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a  b\t\tc \t d", "a b c d"},
      {"caf\xC3\xA9  \xE2\x98\x83", "caf\xC3\xA9 \xE2\x98\x83"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},               // truncated sequence
      {"\xE2\x98", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // each byte counts as one character
      {"a\nb", "a\nb"},                       // only spaces and tabs collapse
  };
  for (const auto& c : cases) EXPECT_EQ(collapseSpaces(c.in), c.want) << c.in;
}

TEST(SigningKey, DerivationChain) {
  auto view = [](const SigningKey& k) { return std::string_view(reinterpret_cast<const char*>(k.data()), k.size()); };
  SigningKey k = hmacSHA256("AWS4", "20130524");
  k = hmacSHA256(view(k), "us-east-1");
  k = hmacSHA256(view(k), "s3");
  k = hmacSHA256(view(k), "aws4_request");
  EXPECT_EQ(deriveSigningKey("", "20130524", "us-east-1", "s3"), k);
  EXPECT_EQ(buildStringToSign("20130524T000000Z", "20130524/us-east-1/s3/aws4_request", ""),
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n" +
                std::string(kEmptySHA256));
}

TEST(SigningKey, CacheNeverAnswersForAnotherScopeOrSecret) {
  // Each row differs from the one before in one part; more rows than the cache holds,
  // visited twice, so that evicted entries are derived again.
  struct Scope {
    const char *secret, *date, *region, *service;
  } rows[] = {
      {"s1", "20250101", "us-east-1", "s3"}, {"s2", "20250101", "us-east-1", "s3"},
      {"s2", "20250102", "us-east-1", "s3"}, {"s2", "20250102", "eu-west-1", "s3"},
      {"s2", "20250102", "eu-west-1", "s4"}, {"s1", "20250102", "eu-west-1", "s4"},
      {"s", "120250102", "eu-west-1", "s4"}, {"s1", "2025010", "2eu-west-1", "s4"},
      {"", "", "", ""},                       {"s1", "20250101", "us-east-1", "s3x"},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& r : rows) {
      EXPECT_EQ(cachedSigningKey(r.secret, r.date, r.region, r.service),
                deriveSigningKey(r.secret, r.date, r.region, r.service))
          << r.secret << " " << r.date << " " << r.region << " " << r.service;
    }
  }
}

TEST(SigningKey, HmacMatchesRFC4231) {
  struct Case {
    std::string key, data, want;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::hexEncode(hmacSHA256(c.key, c.data)), c.want) << c.data;
  // Keys around the block size, against OpenSSL's own one-shot HMAC.
  for (size_t len : {0, 1, 32, 63, 64, 65, 200}) {
    const std::string key(len, 'k'), data = "message " + std::to_string(len);
    SigningKey want{};
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), want.data(), &n);
    EXPECT_EQ(hmacSHA256(key, data), want) << len;
  }
}

TEST(Credential, FiveParts) {
  auto c = splitCredential("AKID/20130524/us-east-1/s3/whatever");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->AccessKeyID, "AKID");
  EXPECT_EQ(c->Date, "20130524");
  EXPECT_EQ(c->Region, "us-east-1");
  EXPECT_EQ(c->Service, "s3");
  EXPECT_FALSE(splitCredential("AKID/20130524/us-east-1/s3"));
  EXPECT_FALSE(splitCredential("AKID/20130524/us-east-1/s3/aws4_request/x"));
  EXPECT_TRUE(splitCredential("////"));
  EXPECT_EQ(splitSignedHeaders(""), std::vector<std::string>{""});
  EXPECT_EQ(splitSignedHeaders("a;B;"), (std::vector<std::string>{"a", "B", ""}));
}

}  // namespace
}  // namespace quarlo::auth
