#include "storage/key.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "storage/errors.h"
#include "storage/key_locks.h"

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
    EXPECT_TRUE(isCleanPath(*r)) << c.key;  // what Root asserts of every path it is given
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

// Names of the server's own temporary files are never keys, in any segment, so no
// request can read, overwrite or remove an upload in progress by its name; a NUL byte
// would cut the name the kernel sees and reach another file.
TEST(ValidateKey, RejectsKeysOfRefusedForm) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, const util::Error*> cases[] = {
      {"x.uploading-5.tmp", &ErrTempNameKey},
      {"dir/a.uploading-123.tmp", &ErrTempNameKey},
      {"a.uploading-1.tmp/b", &ErrTempNameKey},
      {"a//b.uploading-.tmp", &ErrTempNameKey},
      {"victim\0x"sv, &ErrNulInKey},
      {"\0"sv, &ErrNulInKey},
      {"a/b\0.uploading-1.tmp"sv, &ErrNulInKey},
  };
  for (const auto& [k, want] : cases) {
    EXPECT_EQ(refusedKeyForm(k), want) << k;
    auto r = validateKey(k);
    ASSERT_FALSE(r) << k;
    EXPECT_TRUE(r.error().Is(*want)) << k;
  }
  for (const char* k : {"x.uploading-5.tmp.bak", "uploading-5.tmp", "x.tmp", "a.uploading-1"}) {
    EXPECT_TRUE(validateKey(k)) << k;
  }
}

TEST(CleanPath, SegmentsAreNeverEmptyDotOrDotDot) {
  for (const char* p : {"a", "a/b", "...", "a/.../b", ".quarlo-meta/a.json", "a..b/c."}) {
    EXPECT_TRUE(isCleanPath(p)) << p;
  }
  for (const char* p : {"", ".", "..", "/a", "a/", "a//b", "a/./b", "a/..", "../a", "a/../b"}) {
    EXPECT_FALSE(isCleanPath(p)) << p;
  }
}

TEST(ReservedDir, NamesOnlyTheTwoDirectories) {
  EXPECT_TRUE(isReservedDir(".quarlo-meta"));
  EXPECT_TRUE(isReservedDir(".quarlo-multipart"));
  for (const char* name : {".quarlo-metax", ".Quarlo-Meta", ".quarlo-meta/x", "", "meta"}) {
    EXPECT_FALSE(isReservedDir(name)) << name;
  }
}

TEST(KeyLocks, HeldCoversTheLockedKeysUntilReleased) {
  KeyLocks locks;
  const std::vector<std::string> keys = {"x", "y", "z", "x"};
  {
    auto one = locks.lock("x");
    EXPECT_TRUE(one.covers("x"));
    auto moved = std::move(one);
    EXPECT_TRUE(moved.covers("x"));
    EXPECT_FALSE(one.covers("x"));  // a moved-from hold releases nothing twice
  }
  // Each scope's stripes were released at its end, or the next lock would wait forever;
  // keys sharing a stripe take it once.
  {
    auto two = locks.lockTwo("x", "x");
    EXPECT_TRUE(two.covers("x"));
  }
  auto many = locks.lockMany(keys);
  for (const auto& k : keys) EXPECT_TRUE(many.covers(k)) << k;
}

// Each KeyLocks opens the lock file on its own, as another process would: their holds
// exclude each other through the file, and the file shows them to any other opener.
TEST(KeyLocks, HoldsReachOtherOpenersOfTheLockFile) {
  char path[] = "/tmp/quarlo-locks-XXXXXX";
  const int made = ::mkstemp(path);
  ASSERT_GE(made, 0);
  ::close(made);
  const int fdA = ::open(path, O_RDWR | O_CLOEXEC), fdB = ::open(path, O_RDWR | O_CLOEXEC);
  KeyLocks a([fdA] { return fdA; }), b([fdB] { return fdB; });
  const int probe = ::open(path, O_RDWR | O_CLOEXEC);
  auto lockedByOthers = [&] {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;  // the whole file
    EXPECT_EQ(::fcntl(probe, F_OFD_GETLK, &fl), 0);
    return fl.l_type != F_UNLCK;
  };

  std::atomic<bool> bHolds{false};
  std::thread waiter;
  {
    auto held = a.lock("k");
    EXPECT_TRUE(lockedByOthers());
    waiter = std::thread([&] {
      auto mine = b.lock("k");
      bHolds = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bHolds) << "another opener took a held stripe";
  }
  waiter.join();
  EXPECT_TRUE(bHolds);
  EXPECT_FALSE(lockedByOthers());
  {
    auto slot = a.lockSlot(0);
    EXPECT_TRUE(lockedByOthers());
  }
  EXPECT_FALSE(lockedByOthers());
  for (int fd : {probe, fdA, fdB}) ::close(fd);
  ::unlink(path);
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
