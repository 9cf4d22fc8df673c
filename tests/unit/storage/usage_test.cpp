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

// Scraped often, by several instances, a large tree is walked at most once per interval.
TEST_F(BucketTest, UsageWalksAtMostOncePerInterval) {
  using std::chrono::hours;
  put("a", "12345");
  ASSERT_EQ(bucket->Usage(hours(1))->Objects, 1);
  put("b", "12");
  EXPECT_EQ(bucket->Usage(hours(1))->Objects, 1);  // the last walk is recent enough
  EXPECT_EQ(bucket->Usage()->Objects, 2);          // zero: walked now
  EXPECT_EQ(bucket->Usage(hours(1))->Bytes, 7);    // and that walk is kept
  fs::remove_all(dir);
  EXPECT_FALSE(bucket->Usage(hours(1)));  // a vanished directory is noticed at once
}

}  // namespace
}  // namespace quarlo::storage::testing
