/*
 * Pins down the JSON text of the two stored records, one describing an object and one describing a
 * multipart upload. Encoding is compared byte by byte, so member order, escaping and the omission
 * of empty fields are all part of the format. Decoding is more tolerant: it accepts names in
 * another case, unknown members and nulls, but rejects broken JSON and most values of the wrong
 * type. The last test covers upload IDs and the paths built from them.
 */
#include <gtest/gtest.h>

#include "storage/meta_record.h"
#include "storage/multipart_record.h"

namespace quarlo::storage {
namespace {

TEST(MetaRecord, ExactBytes) {
  struct Case {
    ObjectMeta m;
    std::string bytes;
  } cases[] = {
      {{"d41d8cd98f00b204e9800998ecf8427e", "", {}},
       R"({"etag":"d41d8cd98f00b204e9800998ecf8427e"})"},
      {{"e", "text/plain", {{"color", "red"}}},
       R"({"etag":"e","content_type":"text/plain","user_metadata":{"color":"red"}})"},
      {{"e", "", {{"b", "2"}, {"a", "1"}}}, R"({"etag":"e","user_metadata":{"a":"1","b":"2"}})"},
      // Byte order: upper case before lower case, and bytes >= 0x80 last.
      {{"e", "", {{"\xc3\xa9", "x"}, {"Z", "y"}, {"a", "z"}}},
       "{\"etag\":\"e\",\"user_metadata\":{\"Z\":\"y\",\"a\":\"z\",\"\xc3\xa9\":\"x\"}}"},
      {{"e", "a<b>&\"c\"\n", {{"k", "\xe2\x80\xa8\xff"}}},
       R"({"etag":"e","content_type":"a\u003cb\u003e\u0026\"c\"\n","user_metadata":{"k":"\u2028\ufffd"}})"},

      // Standard headers come last, only those set, in a fixed order.
      {{"e", "", {}, {}, {"", "attachment; filename=\"a.txt\"", "gzip", "", ""}},
       R"({"etag":"e","headers":{"content_disposition":"attachment; filename=\"a.txt\"","content_encoding":"gzip"}})"},
      {{"e", "t", {}, {"CRC32", "FULL_OBJECT", "AAAAAA=="}, {"max-age=60", "d", "br", "de", "x"}},
       R"({"etag":"e","content_type":"t","checksum":{"algorithm":"CRC32","type":"FULL_OBJECT","value":"AAAAAA=="},"headers":{"cache_control":"max-age=60","content_disposition":"d","content_encoding":"br","content_language":"de","expires":"x"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeObjectMeta(c.m), c.bytes);
    auto back = decodeObjectMeta(c.bytes);
    ASSERT_TRUE(back) << c.bytes;
    if (c.bytes.find("\\ufffd") == std::string::npos) EXPECT_EQ(*back, c.m) << c.bytes;
  }
}

// Member names match in any case, unknown members are skipped whatever their type, and null counts
// as absent.
TEST(MetaRecord, ReadsLeniently) {
  auto m = decodeObjectMeta(
      R"({"ETag":"x","Content_Type":"t","USER_METADATA":{"k":"v"},"other":[1,2],"size":5})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ETag, "x");
  EXPECT_EQ(m->ContentType, "t");
  EXPECT_EQ(m->UserMetadata, (MetaMap{{"k", "v"}}));
  auto n = decodeObjectMeta(R"({"etag":"x","content_type":null,"user_metadata":null})");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, (ObjectMeta{"x", "", {}}));
}

TEST(MetaRecord, StandardHeadersReadLeniently) {
  auto m = decodeObjectMeta(R"({"etag":"x","Headers":{"Cache_Control":"no-cache","other":"y"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Headers.CacheControl, "no-cache");
  EXPECT_EQ(m->Headers, (StandardHeaders{"no-cache", "", "", "", ""}));
  auto n = decodeObjectMeta(R"({"etag":"x","headers":null})");
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->Headers.empty());
  // A wrong type inside the headers fails the whole record; it is not treated as if the headers
  // were missing.
  EXPECT_FALSE(decodeObjectMeta(R"({"etag":"x","headers":"gzip"})"));
  EXPECT_FALSE(decodeObjectMeta(R"({"etag":"x","headers":{"content_encoding":1}})"));
}

// Covers empty and cut-off text, values that are not objects, wrong member types, and text after a
// complete object.
TEST(MetaRecord, RejectsUnreadable) {
  for (const char* bad : {"", "{", "[]", "\"x\"", R"({"etag":5})", R"({"etag":"x"} trailing)",
                          R"({"user_metadata":{"a":1}})", R"({"etag":"x")"}) {
    EXPECT_FALSE(decodeObjectMeta(bad)) << bad;
  }
}

TEST(MetaRecord, PathOfKey) { EXPECT_EQ(metaPath("photos/cat.jpg"), ".quarlo-meta/photos/cat.jpg.json"); }

// "parts" is written even when empty, unlike the content type. Parts 2, 10 and 1 come out ordered
// by their numbers as text: "1", "10", "2".
TEST(UploadRecord, ExactBytesAndPartOrder) {
  multipartMeta m;
  m.Key = "video/big.mp4";
  EXPECT_EQ(encodeUploadMeta(m), R"({"key":"video/big.mp4","parts":{}})");
  m.ContentType = "video/mp4";
  auto t = util::parseRFC3339("2025-06-03T14:05:09.123456789Z");
  ASSERT_TRUE(t);
  for (int n : {2, 10, 1}) m.Parts[n] = PartInfo{n, "abc", 100, *t};
  std::string part = R"({"PartNumber":%d,"ETag":"abc","Size":100,"LastModified":"2025-06-03T14:05:09.123456789Z"})";
  auto partFor = [&](int n) {
    std::string s = part;
    // The "%d" is a plain placeholder swapped as text, not a printf format; part holds it once.
    s.replace(s.find("%d"), 2, std::to_string(n));
    return s;
  };
  std::string want = R"({"key":"video/big.mp4","content_type":"video/mp4","parts":{"1":)" + partFor(1) +
                     R"(,"10":)" + partFor(10) + R"(,"2":)" + partFor(2) + "}}";
  EXPECT_EQ(encodeUploadMeta(m), want);

  auto back = decodeUploadMeta(want);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Key, m.Key);
  EXPECT_EQ(back->ContentType, m.ContentType);
  EXPECT_EQ(back->Parts, m.Parts);
}

// The fraction is dropped entirely when it is zero, while a part size of 0 is still written out.
TEST(UploadRecord, WholeSecondsHaveNoFraction) {
  multipartMeta m{"k", "", {{"a", "<"}}, {}};
  m.Parts[1] = PartInfo{1, "e", 0, *util::parseRFC3339("2025-06-03T14:05:09Z")};
  EXPECT_EQ(encodeUploadMeta(m),
            R"({"key":"k","user_metadata":{"a":"\u003c"},"parts":{"1":{"PartNumber":1,"ETag":"e","Size":0,"LastModified":"2025-06-03T14:05:09Z"}}})");
}

TEST(UploadRecord, StandardHeadersLast) {
  // The checksum has an algorithm and type but an empty value, so "value" is left out while the
  // other two stay.
  multipartMeta m{"k", "", {}, {}, {"CRC32", "COMPOSITE", ""}, {"", "", "gzip", "", ""}};
  const std::string want =
      R"({"key":"k","parts":{},"checksum":{"algorithm":"CRC32","type":"COMPOSITE"},"headers":{"content_encoding":"gzip"}})";
  EXPECT_EQ(encodeUploadMeta(m), want);
  auto back = decodeUploadMeta(want);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Headers, m.Headers);
  EXPECT_FALSE(decodeUploadMeta(R"({"key":"k","headers":[]})"));
}

// Missing or null parts read as no parts. Part names must be whole numbers: "x" and "1.5" fail
// even with an empty part, and so does a part's unreadable LastModified.
TEST(UploadRecord, Reading) {
  auto noParts = decodeUploadMeta(R"({"KEY":"k","extra":true})");
  ASSERT_TRUE(noParts);
  EXPECT_EQ(noParts->Key, "k");
  EXPECT_TRUE(noParts->Parts.empty());
  auto nullParts = decodeUploadMeta(R"({"key":"k","parts":null})");
  ASSERT_TRUE(nullParts);
  EXPECT_TRUE(nullParts->Parts.empty());
  for (const char* bad : {R"({"key":"k","parts":{"x":{}}})", R"({"key":"k","parts":{"1.5":{}}})",
                          R"({"key":"k","parts":{"1":{"Size":"big"}}})", "not json",
                          R"({"key":"k","parts":{"1":{"LastModified":"yesterday"}}})"}) {
    EXPECT_FALSE(decodeUploadMeta(bad)) << bad;
  }
}

TEST(UploadRecord, InitiationTime) {
  multipartMeta m;
  m.Key = "k";
  // Half a second is written as ".5", without padding zeros, and the member follows "parts".
  m.Initiated = *util::parseRFC3339("2025-06-03T14:05:09.5Z");
  const std::string rec = R"({"key":"k","parts":{},"initiated":"2025-06-03T14:05:09.5Z"})";
  EXPECT_EQ(encodeUploadMeta(m), rec);
  auto back = decodeUploadMeta(rec);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Initiated, m.Initiated);
  // A time that cannot be read leaves the upload readable, without a time.
  for (const char* odd : {R"({"key":"k","initiated":"yesterday"})", R"({"key":"k","initiated":5})",
                          R"({"key":"k","initiated":null})", R"({"key":"k"})"}) {
    auto r = decodeUploadMeta(odd);
    ASSERT_TRUE(r) << odd;
    EXPECT_FALSE(r->Initiated) << odd;
  }
}

TEST(UploadRecord, IDsAndPaths) {
  std::string id = newUploadID();
  EXPECT_TRUE(validUploadID(id));
  EXPECT_NE(id, newUploadID());
  // An ID is exactly 32 lower-case hex digits; the near misses are upper-case letters, 31 digits,
  // 33 digits, and a final "g".
  for (const char* bad : {"", "..", "abc", "0123456789ABCDEF0123456789abcdef",
                          "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdefa",
                          "0123456789abcdef0123456789abcdeg"}) {
    EXPECT_FALSE(validUploadID(bad)) << bad;
  }
  // Part numbers are padded to five digits, so 1 becomes 00001 and 10000 fills the width exactly.
  EXPECT_EQ(partPath(id, 1), ".quarlo-multipart/" + id + "/part-00001");
  EXPECT_EQ(partPath(id, 10000), ".quarlo-multipart/" + id + "/part-10000");
  EXPECT_EQ(uploadMetaPath(id), ".quarlo-multipart/" + id + "/meta.json");
}

}  // namespace
}  // namespace quarlo::storage
