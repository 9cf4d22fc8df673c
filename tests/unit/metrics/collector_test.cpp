/*
 * Checks the metrics text that a Collector yields for fake buckets with fixed figures. Nearly all
 * tests go through scrape, which collects once and encodes the result, so they cover the collector
 * and the encoder together. Where the whole output matters it is compared with one of two full
 * texts, and a change in wording, order or number format breaks those comparisons. The other tests
 * search for single lines. The test of repeated collecting builds its own Collector, because it
 * needs a bucket function whose answer changes between calls.
 */
#include <gtest/gtest.h>

#include "metrics/collector.h"
#include "fake_bucket.h"

namespace quarlo::metrics {
namespace {

using testing::failingBucket;
using testing::fakeBucket;
using testing::FakeBucket;

std::string scrape(BucketMap buckets) {
  Collector c(testing::bucketsOf(std::move(buckets)));
  return encodeText(c.Collect());
}

// The full text for twoBuckets(). Families stand in name order and buckets in name order within
// them. The totals are sums over both buckets: 3 + 2 = 5 objects, 7 + 0 = 7 bytes read, 10 + 5 =
// 15 bytes used and 20 + 3 = 23 bytes written. Free space is given per bucket and has no total.
const std::string kTwoBuckets =
    "# HELP quarlo_bucket_count Number of objects in the bucket.\n"
    "# TYPE quarlo_bucket_count gauge\n"
    "quarlo_bucket_count{name=\"a\"} 3\n"
    "quarlo_bucket_count{name=\"b\"} 2\n"
    "# HELP quarlo_bucket_free_bytes Free space of the filesystem underlying the bucket, in bytes.\n"
    "# TYPE quarlo_bucket_free_bytes gauge\n"
    "quarlo_bucket_free_bytes{name=\"a\"} 1000\n"
    "quarlo_bucket_free_bytes{name=\"b\"} 1.5e+06\n"
    "# HELP quarlo_bucket_read_bytes_total Bytes read from storage and transmitted to clients "
    "for this bucket since start.\n"
    "# TYPE quarlo_bucket_read_bytes_total counter\n"
    "quarlo_bucket_read_bytes_total{name=\"a\"} 7\n"
    "quarlo_bucket_read_bytes_total{name=\"b\"} 0\n"
    "# HELP quarlo_bucket_used_bytes Cumulative size of all objects in the bucket, in bytes.\n"
    "# TYPE quarlo_bucket_used_bytes gauge\n"
    "quarlo_bucket_used_bytes{name=\"a\"} 10\n"
    "quarlo_bucket_used_bytes{name=\"b\"} 5\n"
    "# HELP quarlo_bucket_written_bytes_total Bytes received from clients and written to "
    "storage for this bucket since start.\n"
    "# TYPE quarlo_bucket_written_bytes_total counter\n"
    "quarlo_bucket_written_bytes_total{name=\"a\"} 20\n"
    "quarlo_bucket_written_bytes_total{name=\"b\"} 3\n"
    "# HELP quarlo_count Total number of objects across all buckets.\n"
    "# TYPE quarlo_count gauge\n"
    "quarlo_count 5\n"
    "# HELP quarlo_read_bytes_total Total bytes read from storage and transmitted to clients "
    "since start.\n"
    "# TYPE quarlo_read_bytes_total counter\n"
    "quarlo_read_bytes_total 7\n"
    "# HELP quarlo_used_bytes Total size of all objects across all buckets, in bytes.\n"
    "# TYPE quarlo_used_bytes gauge\n"
    "quarlo_used_bytes 15\n"
    "# HELP quarlo_written_bytes_total Total bytes received from clients and written to "
    "storage since start.\n"
    "# TYPE quarlo_written_bytes_total counter\n"
    "quarlo_written_bytes_total 23\n";

// Without buckets the four totals remain at 0, while the per-bucket families vanish together with
// their HELP and TYPE lines.
const std::string kNoBuckets =
    "# HELP quarlo_count Total number of objects across all buckets.\n"
    "# TYPE quarlo_count gauge\n"
    "quarlo_count 0\n"
    "# HELP quarlo_read_bytes_total Total bytes read from storage and transmitted to clients "
    "since start.\n"
    "# TYPE quarlo_read_bytes_total counter\n"
    "quarlo_read_bytes_total 0\n"
    "# HELP quarlo_used_bytes Total size of all objects across all buckets, in bytes.\n"
    "# TYPE quarlo_used_bytes gauge\n"
    "quarlo_used_bytes 0\n"
    "# HELP quarlo_written_bytes_total Total bytes received from clients and written to "
    "storage since start.\n"
    "# TYPE quarlo_written_bytes_total counter\n"
    "quarlo_written_bytes_total 0\n";

// The figures are objects, bytes used, free, read and written. The free space of "b" is large
// enough to be printed with an exponent, and its 0 bytes read show that a zero series is still
// written.
BucketMap twoBuckets() {
  return {{"a", fakeBucket(3, 10, 1000, 7, 20)}, {"b", fakeBucket(2, 5, 1500000, 0, 3)}};
}

TEST(Collector, ExactExpositionOfTwoBuckets) { EXPECT_EQ(scrape(twoBuckets()), kTwoBuckets); }

TEST(Collector, NoBucketsGivesZeroTotalsOnly) { EXPECT_EQ(scrape({}), kNoBuckets); }

TEST(Collector, BucketsLeftOutEntirely) {
  // Each extra bucket must leave no series and add nothing to any total, read and
  // written included.
  struct Case {
    const char* what;
    // 0xff can never occur in UTF-8, and 0xc3 announces a second byte that does not follow.
    // std::string keeps such bytes as they are.
    std::string name;
    std::shared_ptr<const BucketSource> bucket;
  } cases[] = {
      {"usage fails", "gone", failingBucket(100, 200)},
      {"name not UTF-8", "bad\xff", fakeBucket(9, 90, 1, 100, 200)},
      {"truncated UTF-8 name", "caf\xc3", fakeBucket(9, 90, 1, 100, 200)},
      {"no bucket object", "null", nullptr},
  };
  for (const auto& c : cases) {
    // Each case runs beside two good buckets and then alone. A leak would show in the totals:
    // counting the read bytes of the failing bucket would give 107 instead of 7, and the 9 objects
    // of a badly named one 14 instead of 5.
    BucketMap m = twoBuckets();
    m.emplace(c.name, c.bucket);
    EXPECT_EQ(scrape(m), kTwoBuckets) << c.what;
    BucketMap only = {{c.name, c.bucket}};
    EXPECT_EQ(scrape(only), kNoBuckets) << c.what;
  }
}

TEST(Collector, FailedFreeSpaceQueryIsZero) {
  auto b = std::make_shared<FakeBucket>();
  b->usage = BucketUsage{1, 2};
  // Only the free space query fails here; usage succeeds. Unlike a usage failure, this keeps the
  // bucket in the output, with 0 as its free space and its object still counted in the total.
  b->free = util::Fail(util::Error("statfs: permission denied"));
  std::string text = scrape({{"x", b}});
  EXPECT_NE(text.find("quarlo_bucket_free_bytes{name=\"x\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("quarlo_count 1\n"), std::string::npos) << text;
}

TEST(Collector, LabelValuesEscaped) {
  std::string text = scrape({{"we\"ird\\na\nme \xc3\xa9", fakeBucket(1, 1, 1, 1, 1)}});
  // The quote, the backslash and the line feed are each escaped with a backslash, so the series
  // stays on one line. The two bytes of the accented letter pass unchanged.
  EXPECT_NE(text.find("quarlo_bucket_count{name=\"we\\\"ird\\\\na\\nme \xc3\xa9\"} 1\n"),
            std::string::npos)
      << text;
}

TEST(Collector, AsksForTheBucketsAtEveryCollect) {
  int calls = 0;
  Collector c([&calls] {
    ++calls;
    // The first call returns one bucket and later ones none, so a Collector that kept its first
    // answer would still print "a" the second time.
    return calls == 1 ? BucketMap{{"a", fakeBucket(1, 1, 0, 0, 0)}} : BucketMap{};
  });
  EXPECT_NE(encodeText(c.Collect()).find("name=\"a\""), std::string::npos);
  EXPECT_EQ(encodeText(c.Collect()), kNoBuckets);
  // Exactly two calls for two collections: none at construction and no repeats within one Collect.
  EXPECT_EQ(calls, 2);
}

TEST(Collector, LargeFiguresAsFloats) {
  // The shift starts from an int64_t because 40 exceeds the width of a usual 32-bit int. 2^40 is
  // 1099511627776, which a double holds exactly, so all 13 digits must appear.
  std::string text = scrape({{"big", fakeBucket(1234567, int64_t{1} << 40, 0, 0, 0)}});
  EXPECT_NE(text.find("quarlo_bucket_count{name=\"big\"} 1.234567e+06\n"), std::string::npos);
  EXPECT_NE(text.find("quarlo_used_bytes 1.099511627776e+12\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace quarlo::metrics
