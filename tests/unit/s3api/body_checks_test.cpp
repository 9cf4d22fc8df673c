// The integrity checks of request bodies: which headers are accepted, and the verdict
// on a body held whole.
#include "s3api/body_checks.h"

#include <gtest/gtest.h>

#include "util/base64.h"
#include "util/checksum.h"
#include "util/digest.h"
#include "util/hex.h"

namespace quarlo::s3api {
namespace {

constexpr std::string_view kDoc = "<Delete><Object><Key>a</Key></Object></Delete>";

std::string b64(const std::string& raw) { return util::base64Encode(raw); }

// Content-MD5 carries the base64 of the 16 raw digest bytes, not of their hex text, hence the
// decoding first.
std::string md5Of(std::string_view s) { return b64(util::hexDecode(util::md5Hex(s)).value()); }

// Unlike md5Of(), this needs no hex step: checksumOf() already returns what the header encodes.
std::string crc32Of(std::string_view s) {
  return b64(util::checksumOf(util::ChecksumAlgorithm::CRC32, s));
}

// One request and its expected outcome. The code may come from parsing the headers or from
// checking the document; the table doesn't tell the two apart.
struct Case {
  std::string_view name;
  std::vector<std::pair<std::string, std::string>> headers;
  // Passed to the parser as its own argument, not as a header; empty means no payload hash was
  // given.
  std::string contentSHA256;
  std::string_view wantCode;  // "" when the document passes
};

TEST(BodyChecks, DocumentVerdicts) {
  const std::string sha = util::sha256Hex(kDoc);
  const std::string otherSha = util::sha256Hex("other");
  // The "wrong" rows use digests of "other", which are well formed and so fail only on comparison.
  // The malformed rows break the form instead: 15 bytes where MD5 has 16, or 5 where CRC32 has 4.
  // Algorithm names match in either case, as "crc32" and "CRC32" show.
  const Case cases[] = {
      {"nothing to check", {}, "", ""},
      {"unsigned payload", {}, "UNSIGNED-PAYLOAD", ""},
      {"payload hash", {}, sha, ""},
      {"wrong payload hash", {}, otherSha, "XAmzContentSHA256Mismatch"},
      {"content-md5", {{"Content-MD5", md5Of(kDoc)}}, "", ""},
      {"wrong content-md5", {{"Content-MD5", md5Of("other")}}, "", "BadDigest"},
      {"payload hash checked before content-md5",
       {{"Content-MD5", md5Of("other")}},
       otherSha,
       "XAmzContentSHA256Mismatch"},
      {"malformed content-md5", {{"Content-MD5", "not base64"}}, "", "InvalidDigest"},
      {"content-md5 of 15 bytes",
       {{"Content-MD5", b64(std::string(15, 'x'))}},
       "",
       "InvalidDigest"},
      {"crc32", {{"x-amz-checksum-crc32", crc32Of(kDoc)}}, "", ""},
      {"crc32 with its algorithm named",
       {{"x-amz-checksum-crc32", crc32Of(kDoc)}, {"x-amz-sdk-checksum-algorithm", "crc32"}},
       "",
       ""},
      {"wrong crc32", {{"x-amz-checksum-crc32", crc32Of("other")}}, "", "BadDigest"},
      {"crc32 of the wrong size", {{"x-amz-checksum-crc32", b64("12345")}}, "", "InvalidRequest"},
      {"two checksums",
       {{"x-amz-checksum-crc32", crc32Of(kDoc)},
        {"x-amz-checksum-sha1", b64(util::checksumOf(util::ChecksumAlgorithm::SHA1, kDoc))}},
       "",
       "InvalidRequest"},
      {"algorithm contradicts the value",
       {{"x-amz-checksum-crc32", crc32Of(kDoc)}, {"x-amz-sdk-checksum-algorithm", "SHA256"}},
       "",
       "InvalidRequest"},
      {"unknown algorithm", {{"x-amz-sdk-checksum-algorithm", "MD4"}}, "", "InvalidRequest"},
      {"algorithm without a value",
       {{"x-amz-sdk-checksum-algorithm", "CRC32"}},
       "",
       "InvalidRequest"},
      {"trailer that a whole body cannot have",
       {{"x-amz-trailer", "x-amz-checksum-crc32"}},
       "",
       "MalformedTrailerError"},
  };
  for (const Case& c : cases) {
    util::Headers h;
    for (const auto& [k, v] : c.headers) h.add(k, v);
    auto e = parseBodyExpectations(h, c.contentSHA256);
    // Stays empty when the document passes, so errors from both stages can be compared in one
    // place.
    std::optional<apiError> verdict;
    if (!e) {
      verdict = e.error();
    } else {
      // Reached only with parsed expectations; a header error has already decided the case.
      verdict = checkDocument(*e, kDoc);
    }
    if (c.wantCode.empty()) {
      // The message is streamed only when the expectation fails, so an empty verdict is never
      // dereferenced.
      EXPECT_FALSE(verdict) << c.name << ": " << verdict->Message;
    } else {
      // Fatal, because the next line dereferences the verdict; a failure here also skips the
      // remaining cases.
      ASSERT_TRUE(verdict) << c.name;
      EXPECT_EQ(verdict->Code.name(), c.wantCode) << c.name;
    }
  }
}

TEST(BodyChecks, MessagesAreS3s) {
  util::Headers h;
  // The checksum of "x" has the right size for CRC32C, so parsing succeeds and the mismatch
  // surfaces in checkDocument().
  h.add("x-amz-checksum-crc32c", b64(util::checksumOf(util::ChecksumAlgorithm::CRC32C, "x")));
  auto e = parseBodyExpectations(h, "");
  ASSERT_TRUE(e);
  auto v = checkDocument(*e, kDoc);
  ASSERT_TRUE(v);
  // The message spells the algorithm in upper case although the header name has it in lower case.
  EXPECT_EQ(v->Message, "The CRC32C you specified did not match the calculated checksum.");
}

TEST(BodyChecks, CompletionLeavesChecksumHeadersAlone) {
  util::Headers h;
  h.add("x-amz-checksum-crc32", "AAAAAA==");
  h.add("Content-MD5", md5Of(kDoc));
  // In a multipart completion the checksum headers describe the finished object, not the XML
  // document sent, so comparing them with this body would reject valid requests.
  auto e = parseBodyExpectations(h, "", /*checksums=*/false);
  ASSERT_TRUE(e);
  // The header isn't even recorded, so checkDocument() has no checksum to compare.
  EXPECT_FALSE(e->algorithm);
  EXPECT_FALSE(checkDocument(*e, kDoc));
}

}  // namespace
}  // namespace quarlo::s3api
