// Folder markers: keys ending in "/", kept as their directory with a record of their own.
#include <gmock/gmock.h>

#include "fixture.h"
#include "util/digest.h"

namespace quarlo::storage::testing {
namespace {

const std::string kEmptyMD5 = "d41d8cd98f00b204e9800998ecf8427e";

std::vector<std::string> keysOf(const ListResult& r) {
  std::vector<std::string> out;
  for (const auto& o : r.Objects) out.push_back(o.Key);
  return out;
}

class FolderTest : public BucketTest {};

TEST_F(FolderTest, MarkerIsTheDirectoryWithItsRecord) {
  auto p = put("photos/", "", "application/x-directory", {{"mode", "493"}});
  EXPECT_EQ(p.info.Key, "photos/");
  EXPECT_EQ(p.info.ETag, kEmptyMD5);
  EXPECT_EQ(p.size, 0);
  EXPECT_TRUE(fs::is_directory(host("photos")));
  EXPECT_EQ(slurp(".quarlo-meta/photos/.json"),
            R"({"etag":")" + kEmptyMD5 +
                R"(","content_type":"application/x-directory","user_metadata":{"mode":"493"}})");
  // Read back from disk by a fresh bucket: nothing depends on a cache.
  auto again = OpenBucket("again", dir);
  ASSERT_TRUE(again);
  for (Bucket* b : {bucket.get(), again->get()}) {
    auto st = b->Stat("photos/");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Key, "photos/");
    EXPECT_EQ(st->Size, 0);
    EXPECT_EQ(st->ETag, kEmptyMD5);
    EXPECT_EQ(st->ContentType, "application/x-directory");
    EXPECT_EQ(st->UserMetadata, (MetaMap{{"mode", "493"}}));
    EXPECT_EQ(st->LastModified, p.info.LastModified);
    auto open = b->Open("photos/");
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->file.valid());
    EXPECT_EQ(open->info.Size, 0);
    EXPECT_TRUE(b->Exists("photos/"));
    EXPECT_FALSE(b->Exists("photos"));
    EXPECT_TRUE(b->Stat("photos").error().Is(ErrNotFound));  // "photos" is no object
  }
  // mkdir -p: every level its own marker; "a//b/" is "a/b/".
  put("a/", "");
  put("a//b/", "");
  put("a/b/c/", "");
  for (const char* key : {"a/", "a/b/", "a/b/c/"}) EXPECT_TRUE(bucket->Stat(key)) << key;
  // A marker put again replaces its record.
  put("photos/", "", "text/other");
  EXPECT_EQ(bucket->Stat("photos/")->ContentType, "text/other");
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(FolderTest, RecordNeverMeetsAnObjectRecord) {
  // The object "photos/.json" has the record ".quarlo-meta/photos/.json.json".
  put("photos/", "", "text/marker");
  put("photos/.json", "object", "text/object");
  EXPECT_EQ(bucket->Stat("photos/")->ContentType, "text/marker");
  EXPECT_EQ(bucket->Stat("photos/.json")->ContentType, "text/object");
  auto all = bucket->List("", "", "", 10);
  EXPECT_THAT(keysOf(*all), ::testing::ElementsAre("photos/", "photos/.json"));
}

TEST_F(FolderTest, WhatIsNoMarker) {
  put("file", "x");
  fs::create_directories(host("plain"));
  fs::create_directories(host("target"));
  fs::create_directory_symlink("target", host("link"));
  place(".quarlo-meta/link/.json", R"({"etag":"x"})");
  place(".quarlo-meta/gone/.json", R"({"etag":"x"})");  // a record without its directory
  place(".quarlo-meta/file/.json", R"({"etag":"x"})");
  for (const char* key : {"file/", "plain/", "link/", "gone/", "never/"}) {
    EXPECT_TRUE(bucket->Stat(key).error().Is(ErrNotFound)) << key;
    EXPECT_FALSE(bucket->Exists(key)) << key;
  }
  EXPECT_TRUE(bucket->List("", "", "", 10)->Objects.size() == 1);  // "file"
  // A record that does not parse still marks the folder, as an empty one.
  fs::create_directories(host("odd"));
  place(".quarlo-meta/odd/.json", "not json");
  EXPECT_EQ(bucket->Stat("odd/")->ETag, kEmptyMD5);
}

TEST_F(FolderTest, DeleteTakesTheDirectoryOnlyWhenNothingIsLeft) {
  put("keep/", "");
  put("keep/x", "1");
  put("empty/", "");
  put("tree/", "");
  fs::create_directories(host("tree/left/by/deletes"));
  put("file", "F");
  ASSERT_TRUE(bucket->Delete("keep/"));
  EXPECT_FALSE(bucket->Stat("keep/"));
  EXPECT_EQ(slurp("keep/x"), "1");
  ASSERT_TRUE(bucket->Delete("empty/"));
  ASSERT_TRUE(bucket->Delete("tree/"));
  EXPECT_FALSE(present("empty"));
  EXPECT_FALSE(present("tree"));
  EXPECT_FALSE(present(".quarlo-meta/empty/.json"));
  // The key "file/" is not the object "file"; a missing marker deletes fine.
  ASSERT_TRUE(bucket->Delete("file/"));
  ASSERT_TRUE(bucket->Delete("never/"));
  EXPECT_EQ(slurp("file"), "F");
  // Deleting the object key of a folder leaves its marker.
  put("m/", "");
  ASSERT_TRUE(bucket->Delete("m"));
  EXPECT_TRUE(bucket->Stat("m/"));
}

TEST_F(FolderTest, CopyAndRename) {
  put("src/", "", "application/x-directory", {{"a", "1"}});
  put("empty", "");
  put("full", "content");
  // Marker onto marker (as a client updating a folder's metadata does, onto itself too).
  auto c = bucket->Copy("src/", "dst/", "", {}, false);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->ETag, kEmptyMD5);
  EXPECT_EQ(bucket->Stat("dst/")->UserMetadata, (MetaMap{{"a", "1"}}));
  ASSERT_TRUE(bucket->Copy("src/", "src/", "text/new", {{"b", "2"}}, true));
  EXPECT_EQ(bucket->Stat("src/")->UserMetadata, (MetaMap{{"b", "2"}}));
  // Marker onto an object key: an empty object; an empty object onto a marker key.
  ASSERT_TRUE(bucket->Copy("src/", "obj", "", {}, false));
  EXPECT_EQ(slurp("obj"), "");
  EXPECT_EQ(bucket->Stat("obj")->ContentType, "text/new");
  ASSERT_TRUE(bucket->Copy("empty", "made/", "", {}, false));
  EXPECT_TRUE(bucket->Stat("made/"));
  EXPECT_TRUE(bucket->Copy("full", "nope/", "", {}, false).error().Is(ErrFolderContent));
  EXPECT_FALSE(present("nope"));
  EXPECT_TRUE(bucket->Copy("missing/", "x/", "", {}, false).error().Is(ErrNotFound));

  // Rename moves the marker (its record, time and metadata), not the objects below.
  put("src/inner", "i");
  auto before = bucket->Stat("src/");
  ASSERT_TRUE(bucket->Rename("src/", "moved/"));
  EXPECT_FALSE(bucket->Stat("src/"));
  EXPECT_EQ(slurp("src/inner"), "i");
  auto after = bucket->Stat("moved/");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->LastModified, before->LastModified);
  EXPECT_EQ(after->UserMetadata, before->UserMetadata);
  EXPECT_TRUE(bucket->Rename("moved/", "obj2").error().Is(ErrFolderRename));
  EXPECT_TRUE(bucket->Rename("full", "f/").error().Is(ErrFolderRename));
  EXPECT_TRUE(bucket->Rename("gone/", "g/").error().Is(ErrNotFound));
  EXPECT_TRUE(bucket->Rename("full", "full/x").error().Is(ErrKeyConflict));
  EXPECT_EQ(slurp("full"), "content");
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(FolderTest, ConditionsSeeTheMarker) {
  auto absent = [](const ObjectInfo* current) -> util::Status {
    if (current) return util::Fail(util::Error("exists"));
    return {};
  };
  util::StringReader r1(""), r2("");
  ASSERT_TRUE(bucket->Put("c/", r1, "", {}, {}, absent));
  EXPECT_EQ(bucket->Put("c/", r2, "", {}, {}, absent).error().message(), "exists");
}

TEST_F(FolderTest, Listings) {
  put("a", "1");
  put("empty/", "");
  put("photos/", "");
  put("photos/x", "2");
  put("photos/sub/", "");
  put("z", "3");
  fs::create_directories(host("plain/dir"));  // no marker: no key
  struct Case {
    std::string prefix, delim, marker;
    int max;
    std::vector<std::string> keys, prefixes;
    bool truncated;
  } cases[] = {
      {"", "", "", 100, {"a", "empty/", "photos/", "photos/sub/", "photos/x", "z"}, {}, false},
      {"", "/", "", 100, {"a", "z"}, {"empty/", "photos/"}, false},
      {"photos/", "/", "", 100, {"photos/", "photos/x"}, {"photos/sub/"}, false},
      {"photos", "/", "", 100, {}, {"photos/"}, false},
      {"", "", "empty/", 2, {"photos/", "photos/sub/"}, {}, true},
      {"", "/", "empty/", 100, {"z"}, {"photos/"}, false},       // "empty/" held only its marker
      {"", "/", "photos/sub/", 100, {"z"}, {"photos/"}, false},  // photos/x is left
      {"", "", "", 2, {"a", "empty/"}, {}, true},
  };
  for (const auto& c : cases) {
    auto r = bucket->List(c.prefix, c.delim, c.marker, c.max);
    ASSERT_TRUE(r);
    SCOPED_TRACE("prefix=" + c.prefix + " delim=" + c.delim + " marker=" + c.marker);
    EXPECT_EQ(keysOf(*r), c.keys);
    EXPECT_EQ(r->CommonPrefixes, c.prefixes);
    EXPECT_EQ(r->Truncated, c.truncated);
  }
  auto r = bucket->List("empty/", "", "", 10);
  ASSERT_EQ(r->Objects.size(), 1u);
  EXPECT_EQ(r->Objects[0].Size, 0);
  EXPECT_EQ(r->Objects[0].ETag, kEmptyMD5);
}

TEST_F(FolderTest, UsageCountsMarkers) {
  put("a/", "");
  put("a/b/", "");
  put("a/b/x", "12345");
  fs::create_directories(host("plain"));
  auto u = bucket->Usage();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Objects, 3);
  EXPECT_EQ(u->Bytes, 5);
}

}  // namespace
}  // namespace quarlo::storage::testing
