#include "storage/meta_cache.h"

#include <gmock/gmock.h>

#include <string>

#include "fixture.h"

namespace quarlo::storage::testing {
namespace {

const timespec kV1{100, 1};
const timespec kV2{100, 2};

ObjectMeta meta(const std::string& etag, MetaMap user = {}) {
  ObjectMeta m;
  m.ETag = etag;
  m.ContentType = "application/octet-stream";
  m.UserMetadata = std::move(user);
  return m;
}

// Whether `key` of `owner` is cached for `stamp`.
bool cached(MetaCache& c, std::uint64_t owner, const std::string& key,
            const timespec& stamp = kV1) {
  std::uint64_t gen = 0;
  return c.Find(owner, key, stamp, &gen).has_value();
}

TEST(MetaCache, EvictsLeastRecentlyUsed) {
  const ObjectMeta m = meta("0123456789abcdef0123456789abcdef");
  // One shard, so the order is exact: room for three entries of this size.
  MetaCache c(3 * MetaCache::Charge("k1", m) + 1, 1);
  const auto o = c.NewOwner();
  for (const char* k : {"k1", "k2", "k3"}) c.Put(o, k, m, kV1);
  ASSERT_TRUE(cached(c, o, "k1"));  // k1 is now the most recently used; k2 the least
  c.Put(o, "k4", m, kV1);
  EXPECT_FALSE(cached(c, o, "k2"));
  for (const char* k : {"k1", "k3", "k4"}) EXPECT_TRUE(cached(c, o, k)) << k;
  EXPECT_EQ(c.Entries(), 3u);
  // A read brought in is used like a written one.
  std::uint64_t gen = 0;
  ASSERT_FALSE(c.Find(o, "k5", kV1, &gen));
  c.InsertRead(o, "k5", m, kV1, gen);
  EXPECT_TRUE(cached(c, o, "k5"));
  EXPECT_FALSE(cached(c, o, "k1"));  // k1 (touched before k3 and k4) went first
}

TEST(MetaCache, StaysWithinBudget) {
  struct Case {
    std::size_t budget;
    std::size_t shards;
  } cases[] = {{0, 1}, {1, 16}, {4096, 1}, {64 << 10, 16}, {1 << 20, 4}};
  for (const auto& tc : cases) {
    MetaCache c(tc.budget, tc.shards);
    const auto o = c.NewOwner();
    for (int i = 0; i < 20000; ++i) {
      // Keys and records of several sizes, some of them on the heap.
      std::string key = "dir/" + std::string(i % 40, 'k') + std::to_string(i);
      MetaMap user;
      if (i % 3 == 0) user["note"] = std::string(i % 200, 'v');
      c.Put(o, key, meta(std::to_string(i), user), kV1);
      ASSERT_LE(c.Bytes(), tc.budget) << tc.budget << " after " << i;
    }
    // Entries here are charged a few hundred bytes each.
    if (tc.budget >= (64 << 10)) EXPECT_GT(c.Entries(), tc.budget / 2048) << tc.budget;
    if (tc.budget == 0) EXPECT_EQ(c.Entries(), 0u);
    // A smaller budget evicts at once; none empties the cache.
    c.SetBudget(tc.budget / 2);
    EXPECT_LE(c.Bytes(), tc.budget / 2);
    c.SetBudget(0);
    EXPECT_EQ(c.Entries(), 0u);
    EXPECT_EQ(c.Bytes(), 0u);
  }
}

TEST(MetaCache, ChargeGrowsWithTheRecord) {
  const auto small = MetaCache::Charge("k", meta("e"));
  EXPECT_GT(MetaCache::Charge(std::string(100, 'k'), meta("e")), small + 100);
  EXPECT_GT(MetaCache::Charge("k", meta("e", {{"n", std::string(1000, 'v')}})), small + 1000);
  EXPECT_GE(small, 200u);  // the nodes around a short record cost more than its bytes
}

TEST(MetaCache, ReadRacingAWriteIsNotCached) {
  // What happens between the miss and the insert of a record read from disk.
  struct Case {
    const char* name;
    void (*between)(MetaCache&, std::uint64_t);
    bool cachedAfter;
  } cases[] = {
      {"nothing", [](MetaCache&, std::uint64_t) {}, true},
      {"write of the key", [](MetaCache& c, std::uint64_t o) { c.Put(o, "k", meta("new"), kV2); },
       false},
      {"removal of the key", [](MetaCache& c, std::uint64_t o) { c.Erase(o, "k"); }, false},
      {"write of another key of the shard",
       [](MetaCache& c, std::uint64_t o) { c.Put(o, "other", meta("x"), kV1); }, false},
  };
  for (const auto& tc : cases) {
    MetaCache c(1 << 20, 1);
    const auto o = c.NewOwner();
    std::uint64_t gen = 0;
    ASSERT_FALSE(c.Find(o, "k", kV1, &gen));
    tc.between(c, o);
    c.InsertRead(o, "k", meta("old"), kV1, gen);
    auto got = c.Find(o, "k", kV1, &gen);
    EXPECT_EQ(got.has_value(), tc.cachedAfter) << tc.name;
    if (got) EXPECT_EQ(got->ETag, "old") << tc.name;
  }
}

TEST(MetaCache, EntryDescribesOneVersion) {
  MetaCache c(1 << 20);
  const auto o = c.NewOwner();
  c.Put(o, "k", meta("v1"), kV1);
  std::uint64_t gen = 0;
  EXPECT_FALSE(c.Find(o, "k", kV2, &gen));  // the object changed under the entry
  ASSERT_TRUE(c.Find(o, "k", kV1, &gen));
  c.Put(o, "k", meta("v2"), kV2);
  EXPECT_FALSE(c.Find(o, "k", kV1, &gen));
  auto got = c.Find(o, "k", kV2, &gen);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ETag, "v2");
  EXPECT_EQ(c.Entries(), 1u);
}

TEST(MetaCache, OwnersAreSeparate) {
  MetaCache c(1 << 20);
  const auto a = c.NewOwner(), b = c.NewOwner();
  ASSERT_NE(a, b);
  c.Put(a, "k", meta("a"), kV1);
  c.Put(b, "k", meta("b"), kV1);
  std::uint64_t gen = 0;
  EXPECT_EQ(c.Find(a, "k", kV1, &gen)->ETag, "a");
  c.DropOwner(a);
  EXPECT_FALSE(c.Find(a, "k", kV1, &gen));
  EXPECT_EQ(c.Find(b, "k", kV1, &gen)->ETag, "b");
  c.Erase(b, "k");
  EXPECT_EQ(c.Entries(), 0u);
  EXPECT_EQ(c.Bytes(), 0u);
}

// Buckets over a cache too small to hold their records describe every object right,
// and two buckets on one directory never trust the other's cached version.
TEST(MetaCacheBucket, SmallBudgetAndSharedDirectory) {
  TempDir tmp;
  auto cache = std::make_shared<MetaCache>(8 * MetaCache::Charge("obj/00", meta("e")));
  BucketOptions opts;
  opts.Cache = cache;
  auto a = OpenBucket("a", tmp.path() + "/d", opts);
  auto b = OpenBucket("b", tmp.path() + "/d", opts);
  ASSERT_TRUE(a && b);
  for (int i = 0; i < 50; ++i) {
    std::string key = "obj/" + std::to_string(i);
    util::StringReader body(key);
    ASSERT_TRUE((*a)->Put(key, body, "text/" + std::to_string(i), {}));
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 50; ++i) {
      auto st = (*b)->Stat("obj/" + std::to_string(i));
      ASSERT_TRUE(st);
      EXPECT_EQ(st->ContentType, "text/" + std::to_string(i));
      EXPECT_LE(cache->Bytes(), cache->Budget());
    }
  }
  ASSERT_TRUE((*a)->Stat("obj/1"));  // cached by a
  util::StringReader body("changed");
  ASSERT_TRUE((*b)->Put("obj/1", body, "text/changed", {}));
  auto st = (*a)->Stat("obj/1");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ContentType, "text/changed");
  EXPECT_EQ(st->ETag, util::md5Hex("changed"));
  a->reset();
  EXPECT_LE(cache->Entries(), 8u);
}

}  // namespace
}  // namespace quarlo::storage::testing
