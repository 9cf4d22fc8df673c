// Keys and links that would leave the bucket never reach the outside.
#include "fixture.h"

namespace quarlo::storage::testing {
namespace {

// The outside directory is a sibling of the bucket under one temporary directory, so a single step
// up from the bucket root reaches it: bucket/../outside/secret. The links cover both directions,
// leaving the bucket and staying in it, for files and for directories.
class ConfinementTest : public BucketTest {
 protected:
  void SetUp() override {
    BucketTest::SetUp();
    outside = tmp.path() + "/outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/secret") << "secret";
    // place() writes past the bucket, so no record is made and .quarlo-meta stays free for a test
    // to plant its own link there.
    place("target", "inside");
    fs::create_directories(host("sub"));
    fs::create_symlink(outside + "/secret", host("abs"));
    fs::create_symlink("../outside/secret", host("rel"));
    fs::create_symlink(outside, host("outdir"));
    fs::create_symlink("target", host("inner"));
    fs::create_symlink("sub", host("innerdir"));
    fs::create_symlink("../sub", host("sub/up"));  // leaves sub but stays in the bucket
    // Points at a file in the bucket but by an absolute path, and is expected to fail like a link
    // that leaves.
    fs::create_symlink(host("target"), host("absinside"));
  }

  // Lists paths only, so a file overwritten in place goes unnoticed here; its content has to be
  // read back separately.
  std::vector<std::string> outsideNames() const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(outside)) out.push_back(e.path().string());
    return out;
  }

  std::string outside;
};

TEST_F(ConfinementTest, EscapingLinksFail) {
  for (const char* key : {"abs", "rel", "outdir/secret", "absinside", "outdir"}) {
    auto st = bucket->Stat(key);
    ASSERT_FALSE(st) << key;
    EXPECT_TRUE(st.error().Is(ErrPathEscapes)) << key << ": " << st.error().message();
    // The error must not show where the bucket lies on the host; the temporary path is a prefix of
    // both directories.
    EXPECT_EQ(st.error().message().find(tmp.path()), std::string::npos) << st.error().message();
    EXPECT_FALSE(bucket->Open(key)) << key;
    EXPECT_FALSE(bucket->Exists(key)) << key;
    EXPECT_FALSE(bucket->Copy(key, "copied", "", {}, false)) << key;
  }
  EXPECT_FALSE(present("copied"));
}

TEST_F(ConfinementTest, WritesThroughEscapingLinksFail) {
  auto before = outsideNames();
  util::StringReader r1("x"), r2("x"), r3("x");
  EXPECT_FALSE(bucket->Put("outdir/new", r1, "", {}));
  EXPECT_FALSE(bucket->Put("outdir/secret", r2, "", {}));
  EXPECT_FALSE(bucket->Put("outdir/deep/new", r3, "", {}));
  // Both ends of a rename are tried, pushing an object out and pulling the outside file in. The
  // first must leave target in place, which is checked at the end.
  EXPECT_FALSE(bucket->Rename("target", "outdir/stolen"));
  EXPECT_FALSE(bucket->Rename("outdir/secret", "taken"));
  EXPECT_FALSE(bucket->Delete("outdir/secret"));
  // An upload may name such a key; its completion cannot place the object.
  auto id = bucket->CreateMultipartUpload("outdir/x", "", {});
  ASSERT_TRUE(id);
  util::StringReader r4("part");
  auto p = bucket->WritePart(*id, 1, r4);
  ASSERT_TRUE(p);
  EXPECT_FALSE(bucket->CompleteMultipartUpload(*id, {{1, p->ETag}}));
  EXPECT_EQ(outsideNames(), before);
  std::ifstream in(outside + "/secret");
  std::string s;
  in >> s;
  EXPECT_EQ(s, "secret");
  EXPECT_TRUE(present("target"));
}

TEST_F(ConfinementTest, LinksInsideAreFollowed) {
  EXPECT_EQ(bucket->Stat("inner")->ETag, util::md5Hex("inside"));
  put("innerdir/x", "via link");
  EXPECT_EQ(slurp("sub/x"), "via link");
  // up is resolved from sub, so sub/up/x is sub/../sub/x, the file just written through innerdir;
  // "via link" is 8 bytes long.
  EXPECT_EQ(bucket->Stat("sub/up/x")->Size, 8);
  // Deleting a link removes the link, never its target.
  ASSERT_TRUE(bucket->Delete("abs"));
  EXPECT_FALSE(present("abs"));
  EXPECT_TRUE(fs::exists(outside + "/secret"));
}

TEST_F(ConfinementTest, ReservedDirectoriesThatLeaveFail) {
  fs::create_symlink(outside, host(".quarlo-multipart"));
  fs::create_symlink(outside, host(".quarlo-meta"));
  auto before = outsideNames();
  EXPECT_FALSE(bucket->CreateMultipartUpload("k", "", {}));
  util::StringReader r("x");
  auto p = bucket->Put("k", r, "", {});
  ASSERT_FALSE(p);  // the record cannot be written, so nothing is published
  EXPECT_TRUE(p.error().Is(ErrPathEscapes)) << p.error().message();
  EXPECT_FALSE(fs::exists(host("k")));
  EXPECT_EQ(outsideNames(), before);
}

TEST_F(ConfinementTest, ListingShowsOnlyReachableObjects) {
  auto page = bucket->List("", "", "", 1000);
  ASSERT_TRUE(page) << page.error().message();
  std::vector<std::string> keys;
  for (auto& o : page->Objects) keys.push_back(o.Key);
  // sub holds only the link up, which leads back to sub, so neither it nor innerdir adds a key.
  // inner is listed under its own name, beside its target.
  EXPECT_EQ(keys, (std::vector<std::string>{"inner", "target"}));
}

}  // namespace
}  // namespace quarlo::storage::testing
