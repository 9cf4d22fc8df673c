#include "storage/key.h"

#include <gtest/gtest.h>

#include "storage/errors.h"

namespace quarlo::storage {
namespace {

TEST(ValidateKey, CleansKeys) {
  struct Case {
    const char* key;
    const char* clean;
  } cases[] = {
      {"a/b", "a/b"},
      {"a//b/./c/", "a/b/c"},
      {"/x", "x"},
      {"//x", "x"},
      {"a/./b", "a/b"},
      {"photos/", "photos"},
      {"a..b", "a..b"},
      {"x/.quarlo-meta/y", "x/.quarlo-meta/y"},
      {"...", "..."},
      {".quarlo-metax", ".quarlo-metax"},
      {".Quarlo-Meta/x", ".Quarlo-Meta/x"},
      {"a/.../b", "a/.../b"},
      {"./a", "a"},
  };
  for (const auto& c : cases) {
    auto r = validateKey(c.key);
    ASSERT_TRUE(r) << c.key;
    EXPECT_EQ(*r, c.clean) << c.key;
  }
}

TEST(ValidateKey, RejectsKeys) {
  const char* cases[] = {"",
                         "/",
                         ".",
                         "./",
                         "a/../b",
                         "..",
                         "../a",
                         "a/..",
                         "//",
                         "/./",
                         ".quarlo-meta",
                         ".quarlo-meta/x",
                         ".quarlo-multipart/x",
                         "/.quarlo-meta/x",
                         "./.quarlo-multipart",
                         ".quarlo-meta/"};
  for (const char* k : cases) {
    auto r = validateKey(k);
    ASSERT_FALSE(r) << k;
    EXPECT_TRUE(r.error().Is(ErrInvalidKey)) << k;
    EXPECT_EQ(r.error().message(), "invalid object key");
  }
}

TEST(ReservedDir, NamesOnlyTheTwoDirectories) {
  EXPECT_TRUE(isReservedDir(".quarlo-meta"));
  EXPECT_TRUE(isReservedDir(".quarlo-multipart"));
  for (const char* name : {".quarlo-metax", ".Quarlo-Meta", ".quarlo-meta/x", "", "meta"}) {
    EXPECT_FALSE(isReservedDir(name)) << name;
  }
}

TEST(TempName, RecognisesUploadTemporaries) {
  EXPECT_TRUE(isTempName("a.uploading-17.tmp"));
  EXPECT_TRUE(isTempName(".uploading-.tmp"));
  EXPECT_FALSE(isTempName("a.tmp"));
  EXPECT_FALSE(isTempName("b.uploading-1.txt"));
  EXPECT_FALSE(isTempName("a.uploading-1.tmp.x"));
}

}  // namespace
}  // namespace quarlo::storage
