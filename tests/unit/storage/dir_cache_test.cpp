// Directories kept open for writes: bounded, short-lived, and never a place where a
// write goes missing once the directory it was opened on is gone.
#include "storage/dir_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include "fixture.h"
#include "storage/errors.h"

namespace quarlo::storage::testing {
namespace {

// Tests a bounded cache of shared directory descriptors on its own, then a bucket whose
// directories are removed or remade between writes. The cache tests insert under short names and
// compare the pointers that lookups return. The bucket tests write once so that the directories
// exist, change them on the host behind the bucket's back, and write again. Success there means
// that both the file and what Stat reports match the last write.
std::shared_ptr<const File> openDir(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  return std::make_shared<const File>(fd);
}

TEST(DirCacheTest, KeepsTheMostRecentlyUsedWithinItsCapacity) {
  TempDir tmp;
  DirCache cache(2);
  // All three open the same path, yet each is a separate descriptor and pointer, so the
  // comparisons below tell entries apart by identity.
  auto a = openDir(tmp.path()), b = openDir(tmp.path()), c = openDir(tmp.path());
  cache.insert("a", a);
  cache.insert("b", b);
  EXPECT_EQ(cache.find("a"), a);  // now used after b
  // With room for two, this third name pushes out b, because the lookup above made a the more
  // recent.
  cache.insert("c", c);
  EXPECT_EQ(cache.find("b"), nullptr);
  EXPECT_EQ(cache.find("a"), a);
  EXPECT_EQ(cache.find("c"), c);

  // The cache is full with a and c here, so counting this as a new entry would cost c its place.
  auto a2 = openDir(tmp.path());
  cache.insert("a", a2);  // replaces, evicts nothing
  EXPECT_EQ(cache.find("a"), a2);
  EXPECT_EQ(cache.find("c"), c);
  cache.erase("a");
  EXPECT_EQ(cache.find("a"), nullptr);
  cache.clear();
  EXPECT_EQ(cache.find("c"), nullptr);
  // A descriptor handed out stays open after its entry went.
  EXPECT_GE(::fcntl(c->fd(), F_GETFD), 0);
}

TEST(DirCacheTest, EntriesExpireAndNoneAreKeptWithoutCapacity) {
  TempDir tmp;
  // Room for four but a lifetime of zero: the entry is lost to age, not to capacity.
  DirCache expiring(4, DirCache::Clock::duration::zero());
  expiring.insert("a", openDir(tmp.path()));
  EXPECT_EQ(expiring.find("a"), nullptr);
  DirCache none(0);
  none.insert("a", openDir(tmp.path()));
  EXPECT_EQ(none.find("a"), nullptr);
}

// A bucket keeps the directories it wrote into open; whatever happens to them
// meanwhile, the next write lands at its key.
class KeptDirectoryTest : public BucketTest {
 protected:
  // A failed ASSERT returns only from this helper, so the calling test carries on with its next
  // step.
  void expectStored(const std::string& key, const std::string& body) {
    put(key, body, "text/plain");
    EXPECT_EQ(slurp(key), body) << key;
    auto info = bucket->Stat(key);
    ASSERT_TRUE(info) << key << ": " << info.error().message();
    EXPECT_EQ(info->ContentType, "text/plain") << key;
    EXPECT_EQ(info->Size, static_cast<std::int64_t>(body.size())) << key;
  }
};

TEST_F(KeptDirectoryTest, WriteAfterTheDirectoryWentLandsAtItsKey) {
  struct Case {
    const char* name;
    void (*change)(const std::string& bucketDir);
  };
  const Case cases[] = {
      {"object directory removed", [](const std::string& d) { fs::remove_all(d + "/d"); }},
      {"object and record directories removed",
       [](const std::string& d) {
         fs::remove_all(d + "/d");
         fs::remove_all(d + "/.quarlo-meta/d");
       }},
      {"object directory made again",
       [](const std::string& d) {
         // The path exists again but names a new directory; a descriptor opened earlier still
         // refers to the removed one.
         fs::remove_all(d + "/d");
         fs::create_directory(d + "/d");
       }},
      {"record directory made again",
       [](const std::string& d) {
         fs::remove_all(d + "/.quarlo-meta/d");
         fs::create_directory(d + "/.quarlo-meta/d");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectStored("d/first" + std::to_string(n), "kept open");
    c.change(dir);
    // A new key in the same directory, such as d/second0 after d/first0, so no file from the first
    // write can satisfy the check.
    expectStored("d/second" + std::to_string(n), "written after the change");
    ++n;
  }
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(KeptDirectoryTest, DirectoryClearedForAnObjectTakesNoMoreKeys) {
  put("d/a", "below");
  ASSERT_TRUE(bucket->Delete("d/a"));
  put("d", "the object that replaced the empty directory");
  util::StringReader r("x");
  // The name d is now a file, so d/b has no directory to go into and must be refused without
  // touching d.
  auto res = bucket->Put("d/b", r, "", {});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(ErrKeyConflict)) << res.error().message();
  EXPECT_EQ(slurp("d"), "the object that replaced the empty directory");
  EXPECT_EQ(tempFiles(), 0);
}

}  // namespace
}  // namespace quarlo::storage::testing
