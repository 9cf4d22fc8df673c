/*
 * Checks Bucket::List first on small trees with results written out by hand, then on random trees
 * against referenceList. The trees come from place(), which puts bare files on disk, and from
 * put(), which goes through the bucket and leaves a record as well. In the random part, TreeMaker
 * and the choice of queries draw from one seeded generator, so adding or removing a draw changes
 * every later tree and query.
 */
#include <functional>
#include <random>

#include "fixture.h"
#include "reference_list.h"

namespace quarlo::storage::testing {
namespace {

// Keeps the order of the listing, so comparing the result checks the sorting too.
std::vector<std::string> keysOf(const ListResult& r) {
  std::vector<std::string> out;
  for (const auto& o : r.Objects) out.push_back(o.Key);
  return out;
}

using Keys = std::vector<std::string>;

class ListingTest : public BucketTest {
 protected:
  // A failed listing is recorded and becomes an empty result, which lets the calling test go on
  // without reading a value that is not there.
  ListResult list(const std::string& prefix, const std::string& delim, const std::string& marker,
                  int max) {
    auto r = bucket->List(prefix, delim, marker, max);
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : ListResult{};
  }
};

TEST_F(ListingTest, EmptyAndVanishedBuckets) {
  auto r = list("", "/", "", 1000);
  EXPECT_TRUE(r.Objects.empty());
  EXPECT_TRUE(r.CommonPrefixes.empty());
  EXPECT_FALSE(r.Truncated);
  // The bucket object outlives its directory here; listing it then must give an empty result, not
  // an error.
  fs::remove_all(dir);
  auto gone = list("", "", "", 1000);
  EXPECT_TRUE(gone.Objects.empty());
  EXPECT_FALSE(gone.Truncated);
}

TEST_F(ListingTest, HiddenAndTemporaryFiles) {
  // These count as keys: "a.tmp" lacks ".uploading-", "b.uploading-1.txt" lacks the ".tmp" ending,
  // and the reserved name is reserved at the top level only.
  for (const char* k : {"a.tmp", "b.uploading-1.txt", "photos/.quarlo-meta/x", "x"}) place(k, "1");
  for (const char* k : {"a.uploading-17.tmp", "d/c.uploading-1.tmp", ".quarlo-meta/y.json",
                        ".quarlo-multipart/u/meta.json"}) {
    place(k, "1");
  }
  put("z", "written");  // its record lands in .quarlo-meta
  EXPECT_EQ(keysOf(list("", "", "", 1000)),
            (Keys{"a.tmp", "b.uploading-1.txt", "photos/.quarlo-meta/x", "x", "z"}));
}

TEST_F(ListingTest, ByteOrderAcrossDirectories) {
  // In byte order "," "-" and "." come just before "/" and "0" just after it. The directory a must
  // therefore be visited as "a/", after "a.d"; sorted by its bare name, its keys would come first.
  for (const char* k : {"a/b", "a-c", "a0", "a.d", "a,", "a/\x7f", "a/-"}) place(k, "1");
  EXPECT_EQ(keysOf(list("", "", "", 1000)), (Keys{"a,", "a-c", "a.d", "a/-", "a/b", "a/\x7f", "a0"}));
}

TEST_F(ListingTest, PagesWithDelimiter) {
  for (const char* k : {"a/1", "a/2", "b", "c/1", "d"}) place(k, "1");
  struct Case {
    std::string prefix, delim, marker;
    // Limits the objects, not the common prefixes. With max 1 the first case returns b and still
    // c/, which follows it, and is truncated because d is left. Zero and negative limits stop at
    // b, the first object, after passing a/.
    int max;
    Keys objects, prefixes;
    bool truncated;
  } cases[] = {
      {"", "/", "", 1, {"b"}, {"a/", "c/"}, true},
      {"", "/", "b", 1, {"d"}, {"c/"}, false},
      {"", "/", "a/1", 1000, {"b", "d"}, {"a/", "c/"}, false},
      {"", "/", "", 0, {}, {"a/"}, true},
      {"", "/", "", -3, {}, {"a/"}, true},
      {"", "x", "", 1000, {"a/1", "a/2", "b", "c/1", "d"}, {}, false},
      {"a", "/", "", 1000, {}, {"a/"}, false},
      {"a/", "/", "", 1000, {"a/1", "a/2"}, {}, false},
      {"", "", "c/1", 1000, {"d"}, {}, false},
      {"", "/", "d", 1000, {}, {}, false},
      {"zz", "", "", 1000, {}, {}, false},
  };
  for (const auto& c : cases) {
    auto r = list(c.prefix, c.delim, c.marker, c.max);
    SCOPED_TRACE(c.prefix + "|" + c.delim + "|" + c.marker + "|" + std::to_string(c.max));
    EXPECT_EQ(keysOf(r), c.objects);
    EXPECT_EQ(r.CommonPrefixes, c.prefixes);
    EXPECT_EQ(r.Truncated, c.truncated);
  }
}

// The prefix ends inside a name. The delimiter is looked for after it, but the common prefix is
// given from the start of the key: "ph" + "otos/" is "photos/".
TEST_F(ListingTest, PrefixFoldsPartialDirectoryNames) {
  place("photos/x", "1");
  place("phone", "1");
  auto r = list("ph", "/", "", 1000);
  EXPECT_EQ(keysOf(r), (Keys{"phone"}));
  EXPECT_EQ(r.CommonPrefixes, (Keys{"photos/"}));
}

TEST_F(ListingTest, CommonPrefixOfCrowdedDirectories) {
  // Hundreds of entries that hold no key (temporary files, empty directories) ahead of
  // or instead of the one key that decides whether the directory is a common prefix.
  for (const char* top : {"d", "f", "m"}) {
    // Gives each directory 600 entries without a key. Since d gets nothing else, it must not
    // appear as a common prefix.
    for (int i = 0; i < 300; ++i) {
      const std::string n = std::to_string(i);
      place(std::string(top) + "/t" + n + ".uploading-" + n + ".tmp", "1");
      fs::create_directories(dir + "/" + top + "/e" + n);
    }
  }
  place("f/e150/g/k", "1");
  put("m/e299/", "");  // a folder marker, the only key below m/
  struct Case {
    // A directory is reported while it holds a key after the marker. "f/e150/g/j" sorts before the
    // only key in f/, so f/ stays; "f/e150/g/k" is that key, so f/ goes. Likewise "m/e299" sorts
    // before the folder key "m/e299/".
    std::string marker;
    Keys prefixes;
  } cases[] = {
      {"", {"f/", "m/"}},
      {"f/e150/g/j", {"f/", "m/"}},
      {"f/e150/g/k", {"m/"}},
      {"m/e299", {"m/"}},
      {"m/e299/", {}},
  };
  for (const auto& c : cases) {
    auto r = list("", "/", c.marker, 1000);
    SCOPED_TRACE(c.marker);
    EXPECT_TRUE(r.Objects.empty());
    EXPECT_EQ(r.CommonPrefixes, c.prefixes);
  }
}

TEST_F(ListingTest, CommonPrefixFollowsChangesBelowIt) {
  // A listing may remember the key it found below d/; each step changes the tree behind
  // its back, as another instance on the same directory would.
  place("d/e/k", "1");
  place("d/j", "1");
  // The steps build on each other and share one bucket, so their order counts: a key remembered
  // from one step may be gone, be a directory or have an earlier rival in the next.
  struct Step {
    std::function<void()> change;
    std::string marker;
    Keys prefixes;
  } steps[] = {
      {[] {}, "", {"d/"}},
      {[&] { fs::remove(host("d/j")); }, "", {"d/"}},
      {[&] { fs::remove(host("d/e/k")); }, "", {}},
      {[&] { fs::create_directories(host("d/j")); }, "", {}},
      {[&] { place("d/j/x.uploading-1.tmp", "1"); }, "", {}},
      {[&] { place("d/j/k", "1"); }, "", {"d/"}},
      {[] {}, "d/j/k", {}},
      {[] {}, "d/j/j", {"d/"}},
      {[&] {
         // The same name turns from an object into an empty directory, so finding that the path
         // exists is not enough to keep d/.
         fs::remove(host("d/j/k"));
         fs::create_directories(host("d/j/k"));
       },
       "", {}},
      {[&] { place("d/e/k", "1"); }, "", {"d/"}},
  };
  int n = 0;
  for (const auto& step : steps) {
    step.change();
    SCOPED_TRACE("step " + std::to_string(n++));
    auto r = list("", "/", step.marker, 1000);
    EXPECT_TRUE(r.Objects.empty());
    EXPECT_EQ(r.CommonPrefixes, step.prefixes);
  }
}

TEST_F(ListingTest, ObjectInfoComesFromStat) {
  put("k", "abc", "text/plain", {{"m", "v"}});
  place("hand", "by hand");
  auto r = list("", "", "", 1000);
  ASSERT_EQ(r.Objects.size(), 2u);
  EXPECT_EQ(r.Objects[0].Key, "hand");
  // "hand" was placed without a record, so its ETag has to come from the content itself.
  EXPECT_EQ(r.Objects[0].ETag, util::md5Hex("by hand"));
  EXPECT_EQ(r.Objects[1].ContentType, "text/plain");
  EXPECT_EQ(r.Objects[1].Size, 3);
}

// ---- Property test: the pruned walk against the plain one.

// Random trees: nested directories, names around "/" in byte order, temporary files,
// reserved names at the top and deeper, links in and out, empty directories, folder
// markers on full and empty directories, and marker records that mark nothing (their
// directory gone, or a file in its place).
class TreeMaker {
 public:
  TreeMaker(std::mt19937& rng, std::string root, std::string outside)
      : rng_(rng), root_(std::move(root)), outside_(std::move(outside)) {}

  void make() {
    fill(root_, 0);
    if (coin(3)) placeFile(root_ + "/.quarlo-meta/x.json");
    if (coin(3)) placeFile(root_ + "/.quarlo-multipart/u/part-00001");
  }

 private:
  // True once in oneIn calls on average: coin(3) draws 0, 1 or 2 and succeeds on 0.
  bool coin(int oneIn) { return std::uniform_int_distribution<int>(0, oneIn - 1)(rng_) == 0; }

  std::string name() {
    // The index drawn below runs from 0 to 11, so it must change along with this list of twelve.
    static const char* parts[] = {"a", "b", "-", ".", "0", "~", ",", "\x7f", "\xc3\xa9", "ab", "a-", "a."};
    int n = std::uniform_int_distribution<int>(1, 3)(rng_);
    std::string s;
    for (int i = 0; i < n; ++i) s += parts[std::uniform_int_distribution<int>(0, 11)(rng_)];
    // As path parts these two would mean the directory itself or its parent, which could lead out
    // of the tree.
    if (s == "." || s == "..") s += "x";
    if (coin(8)) maybeMark(root_ + "/" + s);  // a record whose directory is not there
    return s;
  }

  // Now and then a marker record for `p`, which may or may not be a directory.
  void maybeMark(const std::string& p) {
    if (!coin(3)) return;
    // Cuts off the root and its slash: under root /t/b, the path /t/b/a/0 gets the record
    // /t/b/.quarlo-meta/a/0/.json, that of the key "a/0/".
    placeFile(root_ + "/.quarlo-meta/" + p.substr(root_.size() + 1) + "/.json");
  }

  void placeFile(const std::string& p) {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << p.size();
  }

  void fill(const std::string& dir, int depth) {
    fs::create_directories(dir);
    int n = std::uniform_int_distribution<int>(0, depth == 0 ? 8 : 5)(rng_);
    for (int i = 0; i < n; ++i) {
      std::string p = dir + "/" + name();
      // symlink_status does not follow links, so a dangling link counts as taken. With a plain
      // exists() a later file of that name would be written through the link and create its
      // target.
      if (fs::exists(fs::symlink_status(p))) continue;
      int kind = std::uniform_int_distribution<int>(0, 19)(rng_);
      if (kind < 10) {
        placeFile(p);
        if (coin(4)) maybeMark(p);
      } else if (kind < 15 && depth < 4) {
        fill(p, depth + 1);
        maybeMark(p);
      } else if (kind == 15) {
        placeFile(p + ".uploading-" + std::to_string(i) + ".tmp");
      } else if (kind == 16) {
        fs::create_directories(p);  // empty directory
        maybeMark(p);
      } else if (kind == 17) {
        fs::create_symlink(coin(2) ? outside_ : outside_ + "/secret", p);
      } else if (kind == 18) {
        // No generated name can be "missing", so that link stays dangling; "." makes a loop that a
        // walk following links would never leave.
        fs::create_symlink(coin(2) ? "." : "missing", p);  // a directory inside; dangling
      } else {
        // From depth 4 on, kinds 10 to 14 end up here too. Growth still dies out: 2.5 entries on
        // average times 6/20 gives at most 0.75 new directories for each one.
        fill(p + "/.quarlo-meta", depth + 2);  // a reserved name deeper down
      }
    }
  }

  std::mt19937& rng_;
  std::string root_, outside_;
};

TEST(ListingProperty, PrunedWalkMatchesFullWalk) {
  std::mt19937 rng(20250603);
  int cases = 0;
  for (int tree = 0; tree < 60; ++tree) {
    TempDir tmp;
    std::string root = tmp.path() + "/b", outside = tmp.path() + "/out";
    fs::create_directories(outside);
    std::ofstream(outside + "/secret") << "s";
    TreeMaker(rng, root, outside).make();
    auto b = OpenBucket("p", root);
    ASSERT_TRUE(b);
    Bucket& bucket = **b;

    // Candidate arguments: pieces of real keys plus some that miss everything.
    auto all = referenceList(bucket, root, "", "", "", 1 << 30);
    std::vector<std::string> pieces = {"", "a", "a/", "b", "~", "a-", "\xc3", "zz", "a/b"};
    for (const auto& o : all.Objects) {
      pieces.push_back(o.Key);
      // A cut at a random byte may fall inside a name or between the two bytes of "\xc3\xa9", so
      // prefixes and markers need not be whole characters.
      pieces.push_back(o.Key.substr(0, std::uniform_int_distribution<size_t>(0, o.Key.size())(rng)));
    }
    // Includes delimiters longer than one byte and some that contain or avoid "/", where common
    // prefixes do not line up with directories.
    const std::vector<std::string> delims = {"", "/", "-", ".", "a", "/a", "-/", "ab", "\xc3\xa9"};
    const std::vector<int> maxes = {-1, 0, 1, 2, 3, 7, 1000};
    auto pick = [&](const auto& v) { return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)]; };

    for (int q = 0; q < 60; ++q) {
      std::string prefix = pick(pieces), marker = q % 3 == 0 ? "" : pick(pieces);
      std::string delim = pick(delims);
      int max = pick(maxes);
      auto want = referenceList(bucket, root, prefix, delim, marker, max);
      auto got = bucket.List(prefix, delim, marker, max);
      ASSERT_TRUE(got) << got.error().message();
      SCOPED_TRACE("tree " + std::to_string(tree) + " prefix=" + prefix + " delim=" + delim +
                   " marker=" + marker + " max=" + std::to_string(max));
      ASSERT_EQ(keysOf(*got), keysOf(want));
      ASSERT_EQ(got->CommonPrefixes, want.CommonPrefixes);
      ASSERT_EQ(got->Truncated, want.Truncated);
      // The keys were asserted equal above, so both lists have the same length and the index fits
      // both.
      for (size_t i = 0; i < want.Objects.size(); ++i) {
        ASSERT_EQ(got->Objects[i].ETag, want.Objects[i].ETag);
        ASSERT_EQ(got->Objects[i].Size, want.Objects[i].Size);
      }
      ++cases;
    }
  }
  // 60 trees times 60 queries; this must change with either loop bound.
  EXPECT_EQ(cases, 3600);
}

}  // namespace
}  // namespace quarlo::storage::testing
