/*
 * Checks the three forms of a bucket listing (the plain one, list-type=2 and versions) by
 * comparing whole XML replies with documents assembled here. Objects are placed straight on disk
 * by put, which also pins their times; contents and doc then build the text the server should send
 * for them. Requests go through the fixture's send, signed with the read-only key or unsigned. An
 * object has to be on disk before the request that lists it. Two further tests cover who may list
 * a bucket and what a client sees when a directory cannot be read.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "server_fixture.h"
#include "util/digest.h"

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

  // The key is pasted in as given, so the caller escapes it: the file x&y is described by
  // contents("x&amp;y"). The content must equal what put wrote, because ETag and Size are computed
  // from it; "hello" gives a Size of 5.
  std::string contents(const std::string& key, const std::string& content = "x") {
    return "<Contents><Key>" + key + "</Key><LastModified>" + std::string(kTime) +
           "</LastModified><ETag>&#34;" + util::md5Hex(content) + "&#34;</ETag><Size>" +
           std::to_string(content.size()) +
           "</Size><StorageClass>STANDARD</StorageClass></Contents>";
  }
  static std::string doc(std::string_view root, const std::string& inner) {
    return std::string(kDecl) + "<" + std::string(root) + " xmlns=\"" + std::string(kNS) + "\">" +
           inner + "</" + std::string(root) + ">";
  }
  static std::string lbr(const std::string& inner) { return doc("ListBucketResult", inner); }
};

// The four keys sort as a, b/c, b/d, x&y. With delimiter=/ the two under b/ fold into one
// CommonPrefixes entry, which comes after the objects although b/ sorts before x&y.
TEST_F(ListingTest, DocumentsWholeAndExact) {
  put("data", "a");
  put("data", "b/c", "hello");
  put("data", "b/d");
  put("data", "x&y");
  const std::string a = contents("a"), c = contents("b/c", "hello"), d = contents("b/d"),
                    amp = contents("x&amp;y");
  // Unusable limits do not fail the request: max-keys=abc and a number too large for 64 bits both
  // give 1000, while %2B2 decodes to +2 and counts as 2. A limit of 0 gives an empty page marked
  // truncated, without a NextMarker. For list-type=2 the continuation token wins over start-after:
  // with a and b/c given, the page starts at b/d. KeyCount is expected only where objects are
  // listed, so a page holding nothing but a common prefix has none.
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
           amp)},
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
           a + "<KeyCount>1</KeyCount><NextContinuationToken>a</NextContinuationToken>")},
      {"/data?list-type=2&continuation-token=b/d",
       lbr("<Name>data</Name><Prefix></Prefix><MaxKeys>1000</MaxKeys>"
           "<IsTruncated>false</IsTruncated>" +
           amp + "<KeyCount>1</KeyCount><ContinuationToken>b/d</ContinuationToken>")},
      {"/data?list-type=2&start-after=a&continuation-token=b/c",
       lbr("<Name>data</Name><Prefix></Prefix><MaxKeys>1000</MaxKeys>"
           "<IsTruncated>false</IsTruncated>" +
           d + amp +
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
  // Whole bodies are compared, so element order and the absence of optional elements count too.
  for (const auto& c : cases) {
    auto res = send(servertest::Call("GET", c.target, "", RO, {}));
    EXPECT_EQ(res.code(), 200) << c.target;
    EXPECT_EQ(res.sentHeader().get("Content-Type"), "application/xml") << c.target;
    EXPECT_EQ(res.body(), c.want) << c.target;
  }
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
