// The flexible checksums against published check values and values other
// implementations compute (zlib, the AWS CRT, a bitwise reference), in one piece and
// fed in every split; their combination; base64 as headers carry them; HTTP dates.
#include "util/checksum.h"

#include <gtest/gtest.h>

#include <string>

#include "util/base64.h"
#include "util/hex.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace quarlo::util {
namespace {

// Returns 4 * 256 + 3 = 1027 bytes holding every byte value, NUL and those above 0x7f included.
// The length is not a multiple of 8, so code that takes several bytes per step also meets a short
// tail.
std::string sample1027() {
  std::string s;
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  }
  return s + "xyz";
}

struct Vector {
  std::string data;
  std::string crc32, crc32c, crc64nvme;  // hex of the raw big-endian values
};

const Vector kVectors[] = {
    {"", "00000000", "00000000", "0000000000000000"},
    {"a", "e8b7be43", "c1d04330", "8c2f8445b4cbfc3c"},
    {"123456789", "cbf43926", "e3069283", "ae8b14860a799888"},  // the catalogue's check values
    {"hello world", "0d4a1185", "c99465aa", "8d29d5c3f6ea8ebe"},
    {sample1027(), "1c505903", "1b222f45", "b38c643a4876f0a7"},
};

// Picks the expected column of `v`. Everything but CRC32 and CRC32C falls to the CRC64NVME column,
// so pass only members of kCrcs: a SHA algorithm would silently get the wrong value.
std::string hexOf(ChecksumAlgorithm a, const Vector& v) {
  switch (a) {
    case ChecksumAlgorithm::CRC32:
      return v.crc32;
    case ChecksumAlgorithm::CRC32C:
      return v.crc32c;
    default:
      return v.crc64nvme;
  }
}

// Extending this list also takes a column in Vector and a case in hexOf.
constexpr ChecksumAlgorithm kCrcs[] = {ChecksumAlgorithm::CRC32, ChecksumAlgorithm::CRC32C,
                                       ChecksumAlgorithm::CRC64NVME};

TEST(Checksum, KnownVectorsWholeAndInEverySplit) {
  for (ChecksumAlgorithm a : kCrcs) {
    for (const Vector& v : kVectors) {
      EXPECT_EQ(hexEncode(checksumOf(a, v.data)), hexOf(a, v)) << checksumName(a);
      // Short inputs are cut at every position, both ends included, so one update may be empty.
      // The 1027-byte sample advances by 37 instead: 0, 37, 74 up to 999. Empty data gets the
      // single cut 0.
      for (size_t cut = 0; cut <= v.data.size(); cut += v.data.size() > 64 ? 37 : 1) {
        Checksum c(a);
        c.update(v.data.data(), cut);
        c.update(v.data.data() + cut, v.data.size() - cut);
        EXPECT_EQ(hexEncode(c.finish()), hexOf(a, v)) << checksumName(a) << " cut at " << cut;
      }
    }
  }
}

TEST(Checksum, ShaValuesAreOpenSSLs) {
  EXPECT_EQ(hexEncode(checksumOf(ChecksumAlgorithm::SHA1, "abc")),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hexEncode(checksumOf(ChecksumAlgorithm::SHA256, "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Checksum, CombineEqualsTheWhole) {
  const std::string data = sample1027();
  for (ChecksumAlgorithm a : kCrcs) {
    for (size_t cut : {size_t{0}, size_t{1}, size_t{8}, size_t{500}, data.size()}) {
      const std::string first = checksumOf(a, data.substr(0, cut));
      const std::string second = checksumOf(a, data.substr(cut));
      // Combining needs the length of the second part, not the first: a cut at 500 passes 527. The
      // cuts 0 and 1027 make one side empty, and the checksum of nothing must then leave the other
      // unchanged.
      EXPECT_EQ(hexEncode(checksumCombine(a, first, second, data.size() - cut)),
                hexEncode(checksumOf(a, data)))
          << checksumName(a) << " cut at " << cut;
    }
  }
}

TEST(Checksum, NamesHeadersAndSizes) {
  struct Case {
    ChecksumAlgorithm a;
    std::string_view name, header;
    size_t size;
  } cases[] = {
      {ChecksumAlgorithm::CRC32, "CRC32", "x-amz-checksum-crc32", 4},
      {ChecksumAlgorithm::CRC32C, "CRC32C", "x-amz-checksum-crc32c", 4},
      {ChecksumAlgorithm::CRC64NVME, "CRC64NVME", "x-amz-checksum-crc64nvme", 8},
      {ChecksumAlgorithm::SHA1, "SHA1", "x-amz-checksum-sha1", 20},
      {ChecksumAlgorithm::SHA256, "SHA256", "x-amz-checksum-sha256", 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checksumName(c.a), c.name);
    EXPECT_EQ(checksumHeader(c.a), c.header);
    EXPECT_EQ(checksumSize(c.a), c.size);
    // The declared size counts raw bytes, not hex digits or base64 characters.
    EXPECT_EQ(checksumOf(c.a, "x").size(), c.size);
    EXPECT_EQ(parseChecksumName(util::toLowerASCII(c.name)), c.a);
  }
  EXPECT_EQ(parseChecksumName("MD5"), std::nullopt);
  EXPECT_EQ(parseChecksumName(""), std::nullopt);
}

TEST(Base64, RoundTripsAndRefusesSloppyText) {
  // Lengths 0 to 6 cover each remainder modulo 3, hence no, one and two padding signs.
  for (std::string_view raw : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(base64Decode(base64Encode(raw)), std::string(raw));
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  // The raw CRC64NVME of "123456789" from kVectors. Eight bytes are two groups of three and two
  // left over, hence one '='.
  EXPECT_EQ(base64Encode(hexDecode("ae8b14860a799888").value()), "rosUhgp5mIg=");
  // Besides wrong padding, foreign characters and trailing text, set bits that no byte uses are
  // refused: "Zg==" encodes "f", while "Zn==" differs only in the four leftover bits. "Zm9vYmF="
  // likewise differs from "Zm9vYmE=", the encoding of "fooba".
  for (std::string_view bad :
       {"Zm8", "Zm9=v", "Zm=8", "Zm9!", "Zm9=====", "Zm9vYg==x", "Zn==", "Zm9vYmF="}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
}

TEST(HTTPDate, ThreeFormsParseOthersDoNot) {
  const auto want = parseRFC3339("1994-11-06T08:49:37Z").value();
  // The second form has a two-digit year, 94, which must become 1994; the third pads the day with
  // a space and names no zone.
  for (std::string_view form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                                "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(parseHTTPDate(form), want) << form;
  }
  for (std::string_view bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "1994-11-06T08:49:37Z",
                               "Sun, 06 Nov 1994 08:49:37 GMT trailing"}) {
    EXPECT_EQ(parseHTTPDate(bad), std::nullopt) << bad;
  }
  // Nothing is lost on the way because `want` has no fraction of a second.
  EXPECT_EQ(parseHTTPDate(formatHTTPDate(want)), want);
}

}  // namespace
}  // namespace quarlo::util
