#include <fcntl.h>
#include <sys/stat.h>

#include "server_fixture.h"
#include "util/digest.h"
#include "util/query.h"

namespace quarlo::s3api {
namespace {

using servertest::RO;

// The line break after the declaration is part of the expected bytes; the root element follows it
// directly.
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kNS = "http://s3.amazonaws.com/doc/2006-03-01/";

// Objects with fixed contents and times, so that documents can be compared whole.
class ListingTest : public servertest::ServerFixture {
 protected:
  // 2025-06-03T14:05:09.123Z
  static constexpr std::int64_t kSec = 1748959509;
  // Finer than a listing shows: of 123456789 ns the document keeps three digits, .123.
  static constexpr long kNanos = 123456789;
  // Must stay kSec and kNanos written out, or the LastModified text built by contents no longer
  // matches the files.
  static constexpr std::string_view kTime = "2025-06-03T14:05:09.123Z";

  // Bypasses the server: the bucket name doubles as a directory name and a slash in the key makes
  // a subdirectory, so b/c is file c in data/b. A failed assertion here ends put but not the test
  // that called it.
  void put(const std::string& bucket, const std::string& key, const std::string& content = "x") {
    const std::string path = dir.write(bucket + "/" + key, content);
    // Access time first, modification time second, as utimensat reads them.
    const timespec times[2] = {{kSec, kNanos}, {kSec, kNanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // A Contents element; `owner` names the bucket whose owner it carries.
  static std::string contents(const std::string& key, const std::string& content = "x",
                              const std::string& owner = "") {
    return "<Contents><Key>" + key + "</Key><LastModified>" + std::string(kTime) +
           "</LastModified><ETag>&#34;" + util::md5Hex(content) + "&#34;</ETag><Size>" +
           std::to_string(content.size()) + "</Size><StorageClass>STANDARD</StorageClass>" +
           (owner.empty() ? "" : ownerOf(owner)) + "</Contents>";
  }
  static std::string ownerOf(const std::string& bucket) {
    return "<Owner><ID>" + util::sha256Hex("quarlo bucket owner\n" + bucket) +
           "</ID><DisplayName>" + bucket + "</DisplayName></Owner>";
  }
  static std::string doc(std::string_view root, const std::string& inner) {
    return std::string(kDecl) + "<" + std::string(root) + " xmlns=\"" + std::string(kNS) + "\">" +
           inner + "</" + std::string(root) + ">";
  }
  static std::string lbr(const std::string& inner) { return doc("ListBucketResult", inner); }
};

TEST_F(ListingTest, DocumentsWholeAndExact) {
  put("data", "a");
  put("data", "b/c", "hello");
  put("data", "b/d");
  put("data", "x&y");
  // Version 1 always names the owner; version 2 only with fetch-owner=true.
  const std::string a = contents("a", "x", "data"), c = contents("b/c", "hello", "data"),
                    d = contents("b/d", "x", "data"), amp = contents("x&amp;y", "x", "data");
  const std::string a2 = contents("a"), d2 = contents("b/d"), amp2 = contents("x&amp;y");
  struct Case {
    const char* target;
    std::string want;
  } cases[] = {
      {"/data", lbr("<Name>data</Name><Prefix></Prefix><MaxKeys>1000</MaxKeys>"
                    "<IsTruncated>false</IsTruncated>" +
                    a + c + d + amp)},
      {"/data?delimiter=/",
       lbr("<Name>data</Name><Prefix></Prefix><MaxKeys>1000</MaxKeys><Delimiter>/</Delimiter>"
           "<IsTruncated>false</IsTruncated>" +
           a + amp + "<CommonPrefixes><Prefix>b/</Prefix></CommonPrefixes>")},
      {"/data?max-keys=1",
       lbr("<Name>data</Name><Prefix></Prefix><NextMarker>a</NextMarker><MaxKeys>1</MaxKeys>"
           "<IsTruncated>true</IsTruncated>" +
           a)},
      {"/data?marker=a&max-keys=2&prefix=b/",
       lbr("<Name>data</Name><Prefix>b/</Prefix><Marker>a</Marker><MaxKeys>2</MaxKeys>"
           "<IsTruncated>false</IsTruncated>" +
           c + d)},
      {"/data?max-keys=0", lbr("<Name>data</Name><Prefix></Prefix><MaxKeys>0</MaxKeys>"
                               "<IsTruncated>true</IsTruncated>")},
      {"/data?prefix=zz", lbr("<Name>data</Name><Prefix>zz</Prefix><MaxKeys>1000</MaxKeys>"
                              "<IsTruncated>false</IsTruncated>")},
      {"/data?max-keys=abc&encoding-type=url&prefix=x",
       lbr("<Name>data</Name><Prefix>x</Prefix><MaxKeys>1000</MaxKeys>"
           "<IsTruncated>false</IsTruncated>" +
           contents("x%26y", "x", "data") + "<EncodingType>url</EncodingType>")},
      {"/data?max-keys=%2B2&fetch-owner=true",
       lbr("<Name>data</Name><Prefix></Prefix><NextMarker>b/c</NextMarker><MaxKeys>2</MaxKeys>"
           "<IsTruncated>true</IsTruncated>" +
           a + c)},
      {"/data?max-keys=99999999999999999999&prefix=a",
       lbr("<Name>data</Name><Prefix>a</Prefix><MaxKeys>1000</MaxKeys>"
           "<IsTruncated>false</IsTruncated>" +
           a)},
      {"/data?list-type=2&max-keys=1",
       lbr("<Name>data</Name><Prefix></Prefix><MaxKeys>1</MaxKeys>"
           "<IsTruncated>true</IsTruncated>" +
           a2 + "<KeyCount>1</KeyCount><NextContinuationToken>a</NextContinuationToken>")},
      {"/data?list-type=2&continuation-token=b/d",
       lbr("<Name>data</Name><Prefix></Prefix><MaxKeys>1000</MaxKeys>"
           "<IsTruncated>false</IsTruncated>" +
           amp2 + "<KeyCount>1</KeyCount><ContinuationToken>b/d</ContinuationToken>")},
      {"/data?list-type=2&start-after=a&continuation-token=b/c",
       lbr("<Name>data</Name><Prefix></Prefix><MaxKeys>1000</MaxKeys>"
           "<IsTruncated>false</IsTruncated>" +
           d2 + amp2 +
           "<KeyCount>2</KeyCount><ContinuationToken>b/c</ContinuationToken>"
           "<StartAfter>a</StartAfter>")},
      {"/data?list-type=2&delimiter=/&prefix=b",
       lbr("<Name>data</Name><Prefix>b</Prefix><MaxKeys>1000</MaxKeys><Delimiter>/</Delimiter>"
           "<IsTruncated>false</IsTruncated>"
           "<CommonPrefixes><Prefix>b/</Prefix></CommonPrefixes>")},
      {"/data?list-type=2&prefix=none",
       lbr("<Name>data</Name><Prefix>none</Prefix><MaxKeys>1000</MaxKeys>"
           "<IsTruncated>false</IsTruncated>")},
      {"/data?versions&max-keys=1&key-marker=a",
       doc("ListVersionsResult",
           "<Name>data</Name><Prefix></Prefix><KeyMarker>a</KeyMarker><MaxKeys>1</MaxKeys>"
           "<IsTruncated>true</IsTruncated><Version><Key>b/c</Key><VersionId>null</VersionId>"
           "<IsLatest>true</IsLatest><LastModified>" +
               std::string(kTime) + "</LastModified><ETag>&#34;" + util::md5Hex("hello") +
               "&#34;</ETag><Size>5</Size><StorageClass>STANDARD</StorageClass></Version>")},
      {"/data?versions&delimiter=/&version-id-marker=zz",
       doc("ListVersionsResult",
           "<Name>data</Name><Prefix></Prefix><MaxKeys>1000</MaxKeys><Delimiter>/</Delimiter>"
           "<IsTruncated>false</IsTruncated><Version><Key>a</Key><VersionId>null</VersionId>"
           "<IsLatest>true</IsLatest><LastModified>" +
               std::string(kTime) + "</LastModified><ETag>&#34;" + util::md5Hex("x") +
               "&#34;</ETag><Size>1</Size><StorageClass>STANDARD</StorageClass></Version>"
               "<Version><Key>x&amp;y</Key><VersionId>null</VersionId>"
               "<IsLatest>true</IsLatest><LastModified>" +
               std::string(kTime) + "</LastModified><ETag>&#34;" + util::md5Hex("x") +
               "&#34;</ETag><Size>1</Size><StorageClass>STANDARD</StorageClass></Version>"
               "<CommonPrefixes><Prefix>b/</Prefix></CommonPrefixes>")},
  };
  for (const auto& c : cases) {
    auto res = send(servertest::Call("GET", c.target, "", RO, {}));
    EXPECT_EQ(res.code(), 200) << c.target;
    EXPECT_EQ(res.sentHeader().get("Content-Type"), "application/xml") << c.target;
    EXPECT_EQ(res.body(), c.want) << c.target;
  }
}

// Keys XML cannot carry, or that URL decoding would change, come back exactly once
// the listing is URL-encoded and the client decodes it.
TEST_F(ListingTest, UrlEncodedKeysRoundTrip) {
  const std::vector<std::string> keys = {"100%", "a+b", "ctl\x01key", "sp ace", "x&y",
                                         "\xC3\xA9"};  // byte order
  for (const auto& k : keys) put("data", k);
  const std::vector<std::string> encoded = {"100%25", "a%2Bb",  "ctl%01key",
                                            "sp%20ace", "x%26y", "%C3%A9"};
  for (const char* target : {"/data?encoding-type=url", "/data?list-type=2&encoding-type=url",
                             "/data?versions&encoding-type=url"}) {
    auto res = send(servertest::Call("GET", target, "", RO, {}));
    ASSERT_EQ(res.code(), 200) << target;
    EXPECT_EQ(servertest::elementTexts(res.body(), "Key"), encoded) << target;
    EXPECT_EQ(servertest::elementText(res.body(), "EncodingType"), "url") << target;
    std::vector<std::string> decoded;
    for (const auto& e : servertest::elementTexts(res.body(), "Key")) {
      decoded.push_back(*util::percentDecode(e, true));
    }
    EXPECT_EQ(decoded, keys) << target;
  }
  // Without encoding-type the XML cannot carry the control character.
  auto plain = send(servertest::Call("GET", "/data?list-type=2&prefix=ctl", "", RO, {}));
  EXPECT_EQ(servertest::elementText(plain.body(), "Key"), "ctl\xEF\xBF\xBDkey");
  EXPECT_EQ(plain.body().find("EncodingType"), std::string::npos);

  // Prefixes, markers and delimiters are encoded too; a continuation token is the
  // encoded key and is taken back in that form.
  struct Case {
    const char* target;
    const char* element;
    std::vector<std::string> want;
  } cases[] = {
      {"/data?encoding-type=url&prefix=sp%20&delimiter=a", "Prefix", {"sp%20", "sp%20a"}},
      {"/data?encoding-type=url&prefix=sp%20&delimiter=a", "Delimiter", {"a"}},
      {"/data?encoding-type=url&delimiter=%2B", "Delimiter", {"%2B"}},
      {"/data?encoding-type=url&marker=a%2Bb&max-keys=1", "Marker", {"a%2Bb"}},
      {"/data?encoding-type=url&marker=a%2Bb&max-keys=1", "NextMarker", {"ctl%01key"}},
      {"/data?list-type=2&encoding-type=url&start-after=a%2Bb&max-keys=1", "StartAfter",
       {"a%2Bb"}},
      {"/data?list-type=2&encoding-type=url&start-after=a%2Bb&max-keys=1",
       "NextContinuationToken",
       {"ctl%01key"}},
      {"/data?list-type=2&encoding-type=url&continuation-token=ctl%2501key&max-keys=1", "Key",
       {"sp%20ace"}},
      {"/data?list-type=2&encoding-type=url&continuation-token=ctl%2501key&max-keys=1",
       "ContinuationToken",
       {"ctl%01key"}},
      {"/data?versions&encoding-type=url&key-marker=sp%20ace", "KeyMarker", {"sp%20ace"}},
      {"/data?versions&encoding-type=url&key-marker=sp%20ace", "Key", {"x%26y", "%C3%A9"}},
  };
  for (const auto& c : cases) {
    auto res = send(servertest::Call("GET", c.target, "", RO, {}));
    ASSERT_EQ(res.code(), 200) << c.target;
    EXPECT_EQ(servertest::elementTexts(res.body(), c.element), c.want)
        << c.target << " " << c.element;
  }
}

TEST_F(ListingTest, EncodingTypeOtherThanUrlIsRefused) {
  put("data", "a");
  for (const char* target :
       {"/data?encoding-type=URL", "/data?list-type=2&encoding-type=base64",
        "/data?versions&encoding-type=x", "/data?uploads&encoding-type=none",
        "/data/a?uploadId=00000000000000000000000000000000&encoding-type=xml"}) {
    auto res = send(servertest::Call("GET", target, "", RO, {}));
    EXPECT_EQ(res.code(), 400) << target;
    EXPECT_EQ(servertest::elementText(res.body(), "Code"), "InvalidArgument") << target;
    EXPECT_EQ(servertest::elementText(res.body(), "Message"),
              "Invalid Encoding Method specified in Request")
        << target;
  }
  // An empty value asks for nothing.
  auto res = send(servertest::Call("GET", "/data?encoding-type=", "", RO, {}));
  EXPECT_EQ(res.code(), 200);
  EXPECT_EQ(res.body().find("EncodingType"), std::string::npos);
}

TEST_F(ListingTest, OwnerOfVersion2OnRequest) {
  put("public", "p");
  struct Case {
    const char* target;
    bool owner;
  } cases[] = {
      {"/public?list-type=2", false},
      {"/public?list-type=2&fetch-owner=false", false},
      {"/public?list-type=2&fetch-owner=true", true},
      {"/public?list-type=2&fetch-owner=TRUE", true},
      {"/public", true},
      {"/public?versions", false},
  };
  for (const auto& c : cases) {
    auto res = send(servertest::Call("GET", c.target, "", std::nullopt, {}));
    ASSERT_EQ(res.code(), 200) << c.target;
    const std::string want = c.owner ? contents("p", "x", "public") : contents("p");
    if (std::string_view(c.target).find("versions") == std::string_view::npos) {
      EXPECT_NE(res.body().find(want), std::string::npos) << c.target << ": " << res.body();
    } else {
      EXPECT_EQ(res.body().find("<Owner>"), std::string::npos) << c.target;
    }
  }
  // Each bucket has an owner of its own.
  EXPECT_NE(ownerOf("public"), ownerOf("data"));
}

// An unsigned request can list the public bucket in all three forms but not data. A signed request
// is not treated as anonymous when its key is foreign to the bucket: RO on /public gets 403
// although no signature at all gets 200. An unknown bucket is 404 even when unsigned.
TEST_F(ListingTest, AccessAndFailures) {
  put("public", "p");
  struct Case {
    const char* target;
    // nullopt sends the request unsigned.
    std::optional<servertest::Key> key;
    int code;
    const char* error;  // "" for a listing
  } cases[] = {
      {"/public", std::nullopt, 200, ""},
      {"/public?list-type=2", std::nullopt, 200, ""},
      {"/public?versions", std::nullopt, 200, ""},
      {"/data", std::nullopt, 403, "AccessDenied"},
      {"/data?list-type=2", std::nullopt, 403, "AccessDenied"},
      {"/data?versions", std::nullopt, 403, "AccessDenied"},
      {"/public", RO, 403, "SignatureDoesNotMatch"},  // a key of another bucket
      {"/nope", RO, 404, "NoSuchBucket"},
      {"/nope?list-type=2", std::nullopt, 404, "NoSuchBucket"},
  };
  for (const auto& c : cases) {
    auto res = send(servertest::Call("GET", c.target, "", c.key, {}));
    EXPECT_EQ(res.code(), c.code) << c.target;
    // Tests the first character, since comparing two const char* would compare addresses.
    if (*c.error == '\0') {
      EXPECT_NE(res.body().find("<Key>p</Key>"), std::string::npos) << c.target;
    } else {
      EXPECT_NE(res.body().find(std::string("<Code>") + c.error + "</Code>"), std::string::npos)
          << c.target << ": " << res.body();
    }
  }
}

TEST_F(ListingTest, UnreadableDirectoryIsInternalError) {
  // Permission bits do not stop root, so the listing would succeed and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  put("data", "locked/a");
  ASSERT_EQ(::chmod((dir / "data/locked").c_str(), 0), 0);
  // No prefix is given, so the listing has to enter the locked directory.
  auto res = send(servertest::Call("GET", "/data", "", RO, {}));
  EXPECT_EQ(res.code(), 500);
  EXPECT_NE(res.body().find("<Code>InternalError</Code>"), std::string::npos) << res.body();
  // The reply must not carry the temporary directory's path, which an error text from the file
  // system could contain.
  EXPECT_EQ(res.body().find(dir.path()), std::string::npos) << "host path leaked: " << res.body();
}

}  // namespace
}  // namespace quarlo::s3api
