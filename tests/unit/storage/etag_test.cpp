// ETags between their stored (unquoted) and their wire (double-quoted) forms.
#include "storage/etag.h"

#include <gtest/gtest.h>

namespace quarlo::storage {
namespace {

TEST(ETag, QuotedAndUnquoted) {
  struct Case {
    std::string stored, wire;
  } cases[] = {
      {"d41d8cd98f00b204e9800998ecf8427e", "\"d41d8cd98f00b204e9800998ecf8427e\""},
      {"0f343b0931126a20f133d67c2b018a3b-2", "\"0f343b0931126a20f133d67c2b018a3b-2\""},
      {"", "\"\""},
      {"\"a\"", "\"\"a\"\""},  // only one pair comes off again
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quotedETag(c.stored), c.wire) << c.stored;
    EXPECT_EQ(unquotedETag(c.wire), c.stored) << c.wire;
  }
  // Anything not wrapped in a pair of quotes is kept as it is.
  for (std::string_view kept : {"", "\"", "\"a", "a\"", "a"}) EXPECT_EQ(unquotedETag(kept), kept);
}

TEST(ETag, ContentMD5Form) {
  struct Case {
    const char* etag;
    bool md5;
  } cases[] = {
      {"d41d8cd98f00b204e9800998ecf8427e", true},
      {"0f343b0931126a20f133d67c2b018a3b-2", false},  // multipart
      {"D41D8CD98F00B204E9800998ECF8427E", false},
      {"d41d8cd98f00b204e9800998ecf8427", false},
      {"d41d8cd98f00b204e9800998ecf8427e0", false},
      {"g41d8cd98f00b204e9800998ecf8427e", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isContentMD5(c.etag), c.md5) << c.etag;
}

}  // namespace
}  // namespace quarlo::storage
