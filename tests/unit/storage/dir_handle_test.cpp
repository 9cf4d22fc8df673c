// Work inside one resolved directory: plain names only, and replacement by swapping.
#include "storage/dir_handle.h"

#include <algorithm>

#include "fixture.h"
#include "storage/errors.h"

namespace quarlo::storage::testing {
namespace {

// Exercises a handle on the directory sub, resolved through a root opened on the bucket directory,
// and then whole buckets that replace objects. Files are placed and read back by host path, so
// results are checked independently of the handle. The root must be opened before any handle,
// since each one is resolved through it, and it is closed after the test.
class DirHandleTest : public BucketTest {
 protected:
  void SetUp() override {
    BucketTest::SetUp();
    auto f = Root::openDir(dir);
    ASSERT_TRUE(f);
    root.emplace(std::move(*f));
    fs::create_directories(host("sub"));
  }
  void TearDown() override { (void)root->close(); }

  // A failed open is recorded and yields an empty handle, so the error result is never
  // dereferenced.
  DirHandle openSub(bool readable = false) {
    auto d = DirHandle::open(*root, "sub", readable);
    EXPECT_TRUE(d) << d.error().message();
    return d ? std::move(*d) : DirHandle{};
  }

  std::optional<Root> root;
};

TEST_F(DirHandleTest, NamesThatLeaveTheDirectoryAreRefused) {
  place("sub/file", "x");
  place("top", "top");
  DirHandle d = openSub();
  std::atomic<bool> swap{true};
  // Even a/b, which would stay below the directory, is refused: a name must be a single component.
  for (std::string_view bad : {"", ".", "..", "../top", "a/b", "/etc/passwd"}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_EQ(d.createTemp(bad, 0644).error().errnum(), EINVAL);
    EXPECT_EQ(d.lstat(bad).error().errnum(), EINVAL);
    EXPECT_EQ(d.remove(bad).error().errnum(), EINVAL);
    // Rename is tried with the bad name on either side, since source and destination can each lead
    // out.
    EXPECT_EQ(d.rename("file", bad).error().errnum(), EINVAL);
    EXPECT_EQ(d.rename(bad, "file").error().errnum(), EINVAL);
    EXPECT_FALSE(d.replace("file", bad, &swap));
  }
  // Had renaming file to ../top gone through, top would now hold x and sub/file would be gone.
  EXPECT_EQ(slurp("sub/file"), "x");
  EXPECT_EQ(slurp("top"), "top");
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(DirHandleTest, DirectoryOutsideTheBucketIsNotResolved) {
  fs::create_directories(tmp.path() + "/outside");
  fs::create_symlink(tmp.path() + "/outside", host("out"));
  // A relative link resolves from the directory holding it: from sub, the first step up is the
  // bucket directory and the second is its parent.
  fs::create_symlink("../..", host("sub/up"));
  // The last path goes on through the link, so leaving partway is enough for refusal, whatever
  // follows.
  for (const char* path : {"out", "sub/up", "sub/up/bucket"}) {
    auto d = DirHandle::open(*root, path, false);
    ASSERT_FALSE(d) << path;
    EXPECT_TRUE(d.error().Is(ErrPathEscapes)) << path << ": " << d.error().message();
  }
}

TEST_F(DirHandleTest, CreatedTempIsExclusiveAndNamedAfterTarget) {
  // The link dangles, so a create that followed it would make the missing file outside the bucket.
  fs::create_symlink(tmp.path() + "/elsewhere", host("sub/link"));
  DirHandle d = openSub();
  auto t = d.createTemp("obj", 0644);
  ASSERT_TRUE(t) << t.error().message();
  // The returned path is relative to the root, not to the handle's directory, hence the sub/
  // prefix.
  EXPECT_TRUE(t->path.starts_with("sub/obj.uploading-")) << t->path;
  EXPECT_TRUE(present(t->path));
  // A link at the name is never followed by a create.
  EXPECT_FALSE(fs::exists(tmp.path() + "/elsewhere"));
  auto st = d.lstat("link");
  ASSERT_TRUE(st);
  // Seeing a link proves it was not followed; its target does not exist, so following it would
  // fail.
  EXPECT_TRUE(S_ISLNK(st->st_mode));
}

TEST_F(DirHandleTest, ReplaceSwapsOutAnExistingFile) {
  struct Case {
    const char* name;
    bool existing;  // a file stands at the target
    bool swap;      // swapping allowed
    bool swapped;   // expected answer
  };
  // Swapping needs both permission and a file at the target: swap has both, plain lacks
  // permission, and fresh has nothing to swap with.
  for (const Case& c : {Case{"swap", true, true, true}, Case{"plain", true, false, false},
                        Case{"fresh", false, true, false}}) {
    SCOPED_TRACE(c.name);
    const std::string target = std::string("sub/") + c.name;
    if (c.existing) place(target, "old");
    place(target + ".new", "new");
    DirHandle d = openSub();
    std::atomic<bool> swap{c.swap};
    auto r = d.replace(std::string(c.name) + ".new", c.name, &swap);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.swapped);
    EXPECT_EQ(slurp(target), "new");
    if (c.swapped) {
      // After a swap the old content sits under the source name, and removing it is left to the
      // caller.
      EXPECT_EQ(slurp(target + ".new"), "old");
    } else {
      EXPECT_FALSE(present(target + ".new"));
    }
    // A missing target is no reason to stop swapping.
    EXPECT_EQ(swap.load(), c.swap);
  }
}

TEST_F(DirHandleTest, ReplacingPutsLeaveOnlyObjectAndRecord) {
  // With fsync off replaced files are swapped out and unlinked; with it, renamed over.
  for (bool fsync : {false, true}) {
    SCOPED_TRACE(fsync ? "fsync" : "no fsync");
    // Each mode gets its own directory, so the listing below shows only what that mode left.
    const std::string bdir = tmp.path() + (fsync ? "/synced" : "/unsynced");
    BucketOptions opts;
    opts.Fsync = fsync;
    auto b = OpenBucket("b", bdir, opts);
    ASSERT_TRUE(b) << b.error().message();
    for (const char* key : {"sub/key", "top"}) {
      // The first body creates the object and the next two replace it, so leftovers could come
      // from either replacement.
      for (const char* body : {"one", "two", "three"}) {
        util::StringReader r(body);
        ASSERT_TRUE((*b)->Put(key, r, "", {}));
      }
      EXPECT_EQ((*b)->Stat(key)->ETag, util::md5Hex("three")) << key;
    }
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(bdir)) {
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), bdir));
    }
    // Directory iteration has no fixed order, so names are sorted before comparison; any leftover
    // temporary file would show up as an extra name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".quarlo-meta/sub/key.json", ".quarlo-meta/top.json",
                                                ".quarlo-multipart/locks", "sub/key", "top"}));
  }
}

}  // namespace
}  // namespace quarlo::storage::testing
