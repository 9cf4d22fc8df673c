#include "fixture.h"

namespace quarlo::storage::testing {
namespace {

TEST_F(BucketTest, UsageSkipsReservedDirectoriesOnlyAtTheTop) {
  auto empty = bucket->Usage();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Objects, 0);

  put("a", "12345");  // also writes .quarlo-meta/a.json
  auto id = bucket->CreateMultipartUpload("m", "", {});
  util::StringReader r("partdata");
  ASSERT_TRUE(bucket->WritePart(*id, 1, r));
  auto onlyA = bucket->Usage();
  ASSERT_TRUE(onlyA);
  EXPECT_EQ(onlyA->Objects, 1);
  EXPECT_EQ(onlyA->Bytes, 5);

  place("photos/.quarlo-meta/x", "123");         // deeper: counted
  place("b.uploading-1.tmp", "12");              // temporary files count
  fs::create_directories(host("emptydir/sub"));  // directories never count
  fs::create_symlink("a", host("link"));         // a link counts with its own size
  auto all = bucket->Usage();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Objects, 4);
  EXPECT_EQ(all->Bytes, 5 + 3 + 2 + 1);
}

}  // namespace
}  // namespace quarlo::storage::testing
