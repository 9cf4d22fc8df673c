/*
 * Runs a directory-backed object store through its public operations and then looks at the
 * directory itself, where objects are plain files and their records are JSON files under
 * .quarlo-meta. The tests prepare state either through the bucket with put or behind its back with
 * place, and compare files with slurp and present. Many end by checking that tempFiles() is 0, so
 * that neither success nor failure leaves staged data behind. Errors are mostly matched by
 * sentinel, and by text where the wording matters. The threaded tests check that content and
 * record stay in step and that nothing is touched after Close.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "fixture.h"
#include "util/base64.h"
#include "util/checksum.h"
#include "util/digest.h"

namespace quarlo::storage::testing {
namespace {

// Written out instead of computed, so that the empty case does not depend on md5Hex.
const std::string kEmptyMD5 = "d41d8cd98f00b204e9800998ecf8427e";

TEST(OpenBucketTest, CreatesDirectoryAndReportsFailures) {
  TempDir tmp;
  // None of a, b and c exists yet, so the whole chain has to be created.
  auto b = OpenBucket("x", tmp.path() + "/a/b/c");
  ASSERT_TRUE(b);
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/a/b/c"));
  EXPECT_EQ((*b)->Name, "x");

  // The temporary stream closes at the end of the statement. A regular file now stands where the
  // next call needs a directory.
  std::ofstream(tmp.path() + "/file") << "x";
  auto bad = OpenBucket("y", tmp.path() + "/file/sub");
  ASSERT_FALSE(bad);
  // Just the start is compared, because the text after it depends on the system's reason.
  EXPECT_TRUE(
      bad.error().message().starts_with("creating bucket dir " + tmp.path() + "/file/sub: "))
      << bad.error().message();
}

TEST_F(BucketTest, PutStatOpenRoundTrip) {
  auto p = put("a//b/./c", "hello", "text/plain", {{"color", "red"}});
  EXPECT_EQ(p.size, 5);
  // The reply keeps the key as it was spelled, while the file lands at a/b/c: empty and "."
  // segments drop out of the path.
  EXPECT_EQ(p.info.Key, "a//b/./c");
  EXPECT_EQ(p.info.ETag, util::md5Hex("hello"));
  EXPECT_EQ(slurp("a/b/c"), "hello");
  EXPECT_EQ(slurp(".quarlo-meta/a/b/c.json"),
            R"({"etag":")" + util::md5Hex("hello") +
                R"(","content_type":"text/plain","user_metadata":{"color":"red"}})");

  // All four spellings lead to the same file and record, and each Stat answers with the spelling
  // it was asked for.
  for (const char* key : {"a/b/c", "/a/b/c", "a//b/c", "a/./b/c"}) {
    auto st = bucket->Stat(key);
    ASSERT_TRUE(st) << key;
    EXPECT_EQ(st->Key, key);
    EXPECT_EQ(st->Size, 5);
    EXPECT_EQ(st->ETag, p.info.ETag);
    EXPECT_EQ(st->ContentType, "text/plain");
    EXPECT_EQ(st->UserMetadata, (MetaMap{{"color", "red"}}));
    // Put and a later Stat must report the same time for the same object.
    EXPECT_EQ(st->LastModified, p.info.LastModified);
  }
  auto o = bucket->Open("a/b/c");
  ASSERT_TRUE(o);
  char buf[16];
  // The buffer is larger than the object, so a result of 5 shows that the descriptor starts at
  // offset 0 and covers the whole content.
  EXPECT_EQ(::read(o->file.fd(), buf, sizeof buf), 5);
  EXPECT_EQ(o->info.Size, 5);
  EXPECT_EQ(o->info.ETag, p.info.ETag);
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(BucketTest, PutEmptyBodyAndNoMetadata) {
  auto p = put("empty", "");
  EXPECT_EQ(p.size, 0);
  EXPECT_EQ(p.info.ETag, kEmptyMD5);
  // An empty content type and empty metadata are left out of the record altogether.
  EXPECT_EQ(slurp(".quarlo-meta/empty.json"), R"({"etag":")" + kEmptyMD5 + R"("})");
}

TEST_F(BucketTest, MissingAndDirectoryKeysAreNotFound) {
  // Makes "dir" a real directory and "dir/x" a file that stands in the way of "dir/x/y".
  place("dir/x", "1");
  for (const char* key : {"missing", "dir", "dir/", "dir/x/y", "nodir/x"}) {
    auto st = bucket->Stat(key);
    ASSERT_FALSE(st) << key;
    // For a path that leads through a file, failing is enough; the kind of error is not pinned
    // down. The other keys must give ErrNotFound.
    if (std::string(key) != "dir/x/y") {
      EXPECT_TRUE(st.error().Is(ErrNotFound)) << key << ": " << st.error().message();
    }
    EXPECT_FALSE(bucket->Open(key)) << key;
    EXPECT_FALSE(bucket->Exists(key)) << key;
  }
  EXPECT_TRUE(bucket->Exists("dir/x"));
  // Exists returns a plain bool, so an invalid key is simply absent here, while Stat and Open
  // below name the error.
  EXPECT_FALSE(bucket->Exists(".."));
  for (const char* key : {"", "..", ".quarlo-meta/x"}) {
    EXPECT_TRUE(bucket->Stat(key).error().Is(ErrInvalidKey)) << key;
    EXPECT_TRUE(bucket->Open(key).error().Is(ErrInvalidKey)) << key;
  }
}

TEST_F(BucketTest, MetaForDerivesRecordOfHandPlacedFile) {
  place("hand/made.txt", "by hand");
  // With no record on disk, Stat takes the ETag from the content and also writes the record, so
  // this read changes the directory.
  auto st = bucket->Stat("hand/made.txt");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ETag, util::md5Hex("by hand"));
  EXPECT_EQ(st->ContentType, "");
  EXPECT_EQ(slurp(".quarlo-meta/hand/made.txt.json"),
            R"({"etag":")" + util::md5Hex("by hand") + R"("})");

  // An unparsable record is replaced the same way; a readable one is trusted.
  place("other", "abc");
  place(".quarlo-meta/other.json", "{truncated");
  EXPECT_EQ(bucket->Stat("other")->ETag, util::md5Hex("abc"));
  place("trusted", "abc");
  // The ETag is not the MD5 of "abc", which shows that a readable record is not checked against
  // the content. The field name matches in upper case, and the unknown field is ignored.
  place(".quarlo-meta/trusted.json", R"({"ETAG":"custom","x":1})");
  EXPECT_EQ(bucket->Stat("trusted")->ETag, "custom");
}

TEST_F(BucketTest, PutIntoPathsThatCannotHoldIt) {
  // Sets up both kinds of conflict: an object where a folder is needed, and a folder with content
  // where an object should go.
  put("a", "file");
  put("full/x", "1");
  place("full/y", "2");
  struct Case {
    std::string key, body, message;
  } cases[] = {
      {"a/b", "x", R"(key "a/b" needs the folder "a/", but "a" is an object)"},
      {"a/b/c", "x", R"(key "a/b/c" needs the folder "a/", but "a" is an object)"},
      {"a/", "", R"(key "a/" needs the folder "a/", but "a" is an object)"},
      {"full", "x", R"(key "full" is taken by the folder "full/", which is not empty)"},
  };
  for (const auto& c : cases) {
    util::StringReader r(c.body);
    auto res = bucket->Put(c.key, r, "", {});
    ASSERT_FALSE(res) << c.key;
    EXPECT_TRUE(res.error().Is(ErrKeyConflict)) << c.key;
    EXPECT_EQ(res.error().message(), c.message);
  }
  // The refused puts must leave the content and the record of what was there as they were.
  EXPECT_EQ(slurp("a"), "file");
  EXPECT_EQ(slurp("full/x"), "1");
  EXPECT_EQ(bucket->Stat("a")->ETag, util::md5Hex("file"));
  // A folder key takes no content, whatever the bucket holds.
  util::StringReader content("x");
  EXPECT_TRUE(bucket->Put("photos/", content, "", {}).error().Is(ErrFolderContent));
  // The refusal must come before the folder is created.
  EXPECT_FALSE(present("photos"));
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(BucketTest, ObjectsReplaceFoldersEmptiedByDeletes) {
  // Deleting objects leaves their directories; the path can then hold an object.
  put("foo/bar", "1");
  put("deep/a/b/c", "2");
  put("deep/x/y", "3");
  ASSERT_TRUE(bucket->Delete("foo/bar"));
  ASSERT_TRUE(bucket->Delete("deep/a/b/c"));
  ASSERT_TRUE(bucket->Delete("deep/x/y"));
  // Confirms the starting point: if Delete had removed the directory, the put below would prove
  // nothing.
  ASSERT_TRUE(fs::is_directory(host("foo")));
  put("foo", "now an object");
  EXPECT_EQ(slurp("foo"), "now an object");
  EXPECT_EQ(bucket->Stat("foo")->ETag, util::md5Hex("now an object"));
  put("src", "moved");
  // deep/a still holds the empty directory b, so a folder counts as empty when there are just
  // empty folders below it.
  ASSERT_TRUE(bucket->Rename("src", "deep/a"));
  EXPECT_EQ(slurp("deep/a"), "moved");
  ASSERT_TRUE(bucket->Copy("deep/a", "deep/x", "", {}, false));
  EXPECT_EQ(slurp("deep/x"), "moved");
  EXPECT_EQ(bucket->Stat("deep/x")->ETag, util::md5Hex("moved"));
  // Not onto the folder of the source itself.
  EXPECT_TRUE(bucket->Copy("deep/a", "deep", "", {}, false).error().Is(ErrKeyConflict));

  // A folder marker below keeps the folder; so does the folder's own marker.
  put("m/sub/", "");
  put("own/", "");
  // Both paths hold no file content, just like "foo" above. The markers alone make the difference,
  // since they are objects in their own right.
  for (const char* key : {"m", "own"}) {
    util::StringReader r("x");
    EXPECT_TRUE(bucket->Put(key, r, "", {}).error().Is(ErrKeyConflict)) << key;
  }
  EXPECT_TRUE(bucket->Stat("m/sub/"));
  EXPECT_TRUE(bucket->Stat("own/"));
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(BucketTest, FailedBodyKeepsPreviousObjectAndPassesErrorThrough) {
  put("k", "old", "text/old");
  // An error made up here, which the storage code cannot know. Finding it again with its text
  // unchanged shows that it was neither replaced nor given a prefix.
  const util::Error chunkErr = util::Error::Sentinel("chunk signature does not match");
  // The body is 3 << 20 = 3,145,728 bytes long before the error, so the failure comes after a good
  // deal of valid data.
  FailingReader body(std::string(3 << 20, 'x'), chunkErr);
  auto r = bucket->Put("k", body, "text/new", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(chunkErr));
  EXPECT_EQ(r.error().message(), "chunk signature does not match");
  EXPECT_EQ(slurp("k"), "old");
  // The record must be the old one as well; old content described as text/new would be a mismatch.
  EXPECT_EQ(bucket->Stat("k")->ContentType, "text/old");
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(BucketTest, Delete) {
  put("a/b", "1");
  ASSERT_TRUE(bucket->Delete("a/b"));
  EXPECT_FALSE(present("a/b"));
  // The record has to go with the object, or a later file at this path would be described by it.
  EXPECT_FALSE(present(".quarlo-meta/a/b.json"));
  EXPECT_TRUE(fs::is_directory(host("a")));  // parents stay
  EXPECT_TRUE(bucket->Delete("a/b"));        // missing: success
  EXPECT_TRUE(bucket->Delete("never/was"));

  // Deleting a/b left this directory behind, and naming it as a key now clears it away.
  EXPECT_TRUE(bucket->Delete("a"));  // an empty directory: no object, and it goes
  EXPECT_FALSE(present("a"));
  put("full/x", "1");
  EXPECT_TRUE(bucket->Delete("full"));  // a folder that holds objects: no object either
  EXPECT_EQ(slurp("full/x"), "1");
  EXPECT_TRUE(bucket->Delete("full/x/y"));  // a path through an object
  EXPECT_EQ(slurp("full/x"), "1");
  EXPECT_TRUE(bucket->Delete("..").error().Is(ErrInvalidKey));

  // A re-created object does not inherit the deleted one's record.
  place("a/b", "new");
  EXPECT_EQ(bucket->Stat("a/b")->ETag, util::md5Hex("new"));
}

TEST_F(BucketTest, Copy) {
  put("src", "content", "text/src", {{"a", "1"}});
  struct Case {
    // Decides whether the content type and metadata passed to Copy are used or those of the
    // source.
    bool replace;
    std::string ct;
    MetaMap um;
    std::string wantCT;
    MetaMap wantUM;
  } cases[] = {
      {false, "text/ignored", {{"x", "y"}}, "text/src", {{"a", "1"}}},
      {true, "", {}, "", {}},
      {true, "text/new", {{"b", "2"}}, "text/new", {{"b", "2"}}},
  };
  // All cases write to the same destination, so each also replaces the copy before it. The second
  // must clear the "text/src" and the metadata that the first one left.
  for (const auto& c : cases) {
    auto info = bucket->Copy("src", "dst/copy", c.ct, c.um, c.replace);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->Key, "dst/copy");
    EXPECT_EQ(info->ETag, util::md5Hex("content"));
    EXPECT_EQ(info->ContentType, c.wantCT);
    EXPECT_EQ(bucket->Stat("dst/copy")->UserMetadata, c.wantUM);
    EXPECT_EQ(slurp("dst/copy"), "content");
  }
  // Onto itself with new metadata: content and ETag unchanged.
  auto self = bucket->Copy("src", "src", "text/self", {}, true);
  ASSERT_TRUE(self);
  EXPECT_EQ(slurp("src"), "content");
  EXPECT_EQ(bucket->Stat("src")->ContentType, "text/self");

  auto missing = bucket->Copy("nope", "other", "", {}, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotFound));
  EXPECT_FALSE(present("other"));
  EXPECT_TRUE(bucket->Copy("src", "..", "", {}, false).error().Is(ErrInvalidKey));
  // A bare directory is not an object and cannot be a source.
  fs::create_directories(host("adir"));
  EXPECT_FALSE(bucket->Copy("adir", "fromdir", "", {}, false));
  EXPECT_FALSE(present("fromdir"));
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(BucketTest, CopyFromAnotherBucket) {
  auto opened = OpenBucket("other", tmp.path() + "/other");
  ASSERT_TRUE(opened) << opened.error().message();
  Bucket& other = **opened;
  {
    util::StringReader r("plain");
    ASSERT_TRUE(other.Put("plain", r, "text/plain", {{"a", "1"}}));
  }
  {
    // A whole-object checksum describes the copy as well.
    util::StringReader r("summed");
    // Asks Put to compute and record a CRC32 of the whole content.
    UploadChecks checks;
    checks.checksum = util::ChecksumAlgorithm::CRC32;
    ASSERT_TRUE(other.Put("summed", r, "", {}, checks));
  }
  {
    // A multipart ETag is not the MD5 of the copy, which gets its own.
    auto id = other.CreateMultipartUpload("assembled", "", {});
    ASSERT_TRUE(id);
    util::StringReader a("first,"), b("second");
    ASSERT_TRUE(other.WritePart(*id, 1, a));
    ASSERT_TRUE(other.WritePart(*id, 2, b));
    auto done = other.CompleteMultipartUpload(
        *id, {{1, util::md5Hex("first,")}, {2, util::md5Hex("second")}});
    ASSERT_TRUE(done) << done.error().message();
    // The suffix counts the parts, so two parts give "-2" and the ETag cannot be the MD5 of the
    // content.
    ASSERT_TRUE(done->ETag.ends_with("-2"));
  }
  struct Case {
    std::string key, content, type;
    MetaMap meta;
    ObjectChecksum checksum;
  } cases[] = {
      {"plain", "plain", "text/plain", {{"a", "1"}}, {}},
      {"summed",
       "summed",
       "",
       {},
       {"CRC32", "FULL_OBJECT",
        util::base64Encode(util::checksumOf(util::ChecksumAlgorithm::CRC32, "summed"))}},
      {"assembled", "first,second", "", {}, {}},
  };
  for (const auto& c : cases) {
    // The destination bucket runs the copy and is given the source bucket. As replace is false,
    // type and metadata come from there.
    auto info = bucket->Copy(other, c.key, "copies/" + c.key, "", {}, false);
    ASSERT_TRUE(info) << c.key << ": " << info.error().message();
    // For "assembled" this is the MD5 of "first,second", not the source's ETag with its suffix.
    EXPECT_EQ(info->ETag, util::md5Hex(c.content)) << c.key;
    // The CRC32 covers the same bytes in the copy, so it stays valid there. The other two sources
    // have no checksum to hand on.
    EXPECT_EQ(info->Checksum, c.checksum) << c.key;
    EXPECT_EQ(slurp("copies/" + c.key), c.content);
    auto st = bucket->Stat("copies/" + c.key);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->ETag, util::md5Hex(c.content));
    EXPECT_EQ(st->ContentType, c.type);
    EXPECT_EQ(st->UserMetadata, c.meta);
    EXPECT_EQ(st->Checksum, c.checksum);
  }
  // Keys of the other bucket name nothing here, and the other way round.
  EXPECT_TRUE(other.Copy(*bucket, "plain", "back", "", {}, false).error().Is(ErrNotFound));
  EXPECT_TRUE(bucket->Copy("plain", "x", "", {}, false).error().Is(ErrNotFound));
  EXPECT_FALSE(other.Exists("copies/plain"));
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(BucketTest, Rename) {
  put("a", "A", "text/a");
  put("b", "B", "text/b");
  // The destination exists, so its content and its record must both give way to those of the
  // source.
  ASSERT_TRUE(bucket->Rename("a", "b"));
  EXPECT_FALSE(present("a"));
  EXPECT_FALSE(present(".quarlo-meta/a.json"));
  EXPECT_EQ(slurp("b"), "A");
  EXPECT_EQ(bucket->Stat("b")->ContentType, "text/a");

  // The folders deep and er do not exist yet, and Rename has to make them.
  ASSERT_TRUE(bucket->Rename("b", "deep/er/c"));
  EXPECT_EQ(slurp("deep/er/c"), "A");
  // Both spellings name one path. Treating this as a real move could delete the file as the old
  // source, which the next check would notice.
  ASSERT_TRUE(bucket->Rename("deep/er/c", "deep//er/c"));  // same key
  EXPECT_EQ(bucket->Stat("deep/er/c")->ContentType, "text/a");

  auto missing = bucket->Rename("nope", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotFound));
  EXPECT_TRUE(bucket->Rename("..", "x").error().Is(ErrInvalidKey));
  EXPECT_TRUE(bucket->Rename("deep/er/c", ".quarlo-meta/x").error().Is(ErrInvalidKey));

  // A source without a record replaces a destination with one: the old record must
  // not describe the moved content.
  put("dst", "old content", "text/old");
  // The file is placed by hand and not read before the move, so it has no record to bring along.
  place("norecord", "fresh");
  ASSERT_TRUE(bucket->Rename("norecord", "dst"));
  auto st = bucket->Stat("dst");
  EXPECT_EQ(st->ETag, util::md5Hex("fresh"));
  EXPECT_EQ(st->ContentType, "");
}

TEST_F(BucketTest, ConcurrentPutsOfOneKeyLeaveMatchingRecord) {
  // 8 writers with 20 rounds each make 160 puts of a single key.
  constexpr int kWriters = 8, kRounds = 20;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is captured by value because the loop changes it while the threads run. The other
    // captures are references, which hold because the threads are joined in this scope.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        std::string body = "writer " + std::to_string(w) + " round " + std::to_string(i);
        util::StringReader r(body);
        // The content type carries the writer's number, so a record left by one writer can be told
        // from content left by another.
        auto res = bucket->Put("shared/key", r, "text/" + std::to_string(w), {});
        EXPECT_TRUE(res);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string content = slurp("shared/key");
  auto st = bucket->Stat("shared/key");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ETag, util::md5Hex(content));
  // The writer's number starts at offset 7. For "writer 3 round 12" the next space is at 8, so one
  // character is taken and the type must be "text/3".
  EXPECT_EQ(st->ContentType, "text/" + content.substr(7, content.find(' ', 7) - 7));
  // A fresh bucket (empty cache) reads the same record from disk.
  auto again = OpenBucket("again", dir);
  EXPECT_EQ((*again)->Stat("shared/key")->ETag, util::md5Hex(content));
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(BucketTest, OperationsAfterClose) {
  put("k", "data");
  // Taken before Close, to show at the end that the open descriptor outlives the bucket.
  auto open = bucket->Open("k");
  ASSERT_TRUE(open);
  ASSERT_TRUE(bucket->Close());
  EXPECT_TRUE(bucket->Close());  // idempotent

  util::StringReader r("x");
  EXPECT_TRUE(bucket->Stat("k").error().Is(ErrClosed));
  EXPECT_TRUE(bucket->Open("k").error().Is(ErrClosed));
  EXPECT_TRUE(bucket->Put("k2", r, "", {}).error().Is(ErrClosed));
  EXPECT_TRUE(bucket->Delete("k").error().Is(ErrClosed));
  EXPECT_TRUE(bucket->Rename("k", "k3").error().Is(ErrClosed));
  EXPECT_TRUE(bucket->Copy("k", "k4", "", {}, false).error().Is(ErrClosed));
  EXPECT_FALSE(bucket->Exists("k"));
  EXPECT_TRUE(bucket->List("", "", "", 10).error().Is(ErrClosed));
  EXPECT_TRUE(bucket->CreateMultipartUpload("m", "", {}).error().Is(ErrClosed));
  EXPECT_TRUE(bucket->Usage().error().Is(ErrClosed));
  // The failed calls must not have touched the directory: k survives Delete and Rename, and k2 was
  // not created.
  EXPECT_TRUE(present("k"));
  EXPECT_FALSE(present("k2"));

  // The file handed out before Close stays readable.
  char buf[8];
  // Reads from offset 0 whatever the file position is, and gets the 4 bytes of "data".
  EXPECT_EQ(::pread(open->file.fd(), buf, sizeof buf, 0), 4);
}

TEST_F(BucketTest, CloseWhileOperationsRun) {
  put("k", "data");
  // Put, Stat, List, Copy and CreateMultipartUpload return results with different values. This
  // drops the value, so that they fit one function type beside Rename and Delete.
  auto status = [](const auto& result) -> util::Status {
    if (result) return {};
    return util::Fail(result.error());
  };
  // Every kind of operation that can reach the directory; `key` is fresh for each call.
  // The first kWhileOpen also run before Close, where one in flight may still succeed.
  const std::vector<std::function<util::Status(const std::string& key)>> ops = {
      [&](const std::string& key) {
        util::StringReader body("x");
        return status(bucket->Put(key, body, "", {}));
      },
      [&](const std::string&) { return status(bucket->Stat("k")); },
      [&](const std::string&) { return status(bucket->List("", "/", "", 10)); },
      [&](const std::string& key) { return status(bucket->Copy("k", key, "", {}, false)); },
      [&](const std::string& key) { return status(bucket->CreateMultipartUpload(key, "", {})); },
      [&](const std::string& key) { return bucket->Rename("k", key); },
      [&](const std::string&) { return bucket->Delete("k"); },
  };
  // The order of the list matters: Put, Stat and List are its first three entries. If Rename or
  // Delete ran early, "k" would be gone and an early Stat would fail with something other than
  // ErrClosed.
  constexpr size_t kWhileOpen = 3;
  constexpr int kThreads = 4;
  std::atomic<int> opsDone{0};
  std::atomic<bool> closed{false};  // set once Close has returned

  // Each thread keeps operating until it has begun every operation after Close
  // returned; each of those must fail with ErrClosed and touch nothing (their keys
  // start with "late/").
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // `late` counts the operations begun after Close and ends the loop once all 7 have run. `i`
      // counts on through both phases and keeps the keys distinct.
      for (size_t i = 0, late = 0; late < ops.size(); ++i) {
        // Read before the operation begins. If it were read afterwards, an operation that started
        // before Close and rightly succeeded could be taken for a late one.
        const bool afterClose = closed.load();
        // Before Close the index cycles 0, 1, 2, 0 and so on; afterwards each operation gets its
        // turn once.
        const size_t op = afterClose ? late++ : i % kWhileOpen;
        const std::string key =
            (afterClose ? "late/" : "early/") + std::to_string(t) + "-" + std::to_string(i);
        util::Status st = ops[op](key);
        if (afterClose) {
          // A failed assertion returns from this lambda, so it ends the one thread and the others
          // still finish and are joined.
          ASSERT_FALSE(st) << "operation " << op << " on " << key << " succeeded after Close";
        }
        if (!st) {
          // An early operation may lose the race with Close, but this is the one error it may then
          // give.
          EXPECT_TRUE(st.error().Is(ErrClosed)) << key << ": " << st.error().message();
        }
        ++opsDone;
      }
    });
  }
  while (opsDone < 2 * kThreads) std::this_thread::yield();
  // At this point 2 * 4 = 8 operations have finished, and the threads keep going until `closed` is
  // set, so Close has to deal with operations in flight.
  EXPECT_TRUE(bucket->Close());
  // Must follow the return of Close. Set any earlier, it would count operations that may still
  // succeed as late.
  closed = true;
  for (auto& t : threads) t.join();

  // The late Rename and Delete both aimed at "k", so finding it intact shows that they did
  // nothing.
  EXPECT_EQ(slurp("k"), "data");
  // Only late operations create uploads: the staging directory holds at most the lock
  // file that writers share with other processes.
  if (present(".quarlo-multipart")) {
    for (const auto& e : fs::directory_iterator(host(".quarlo-multipart"))) {
      EXPECT_EQ(e.path().filename(), "locks");
    }
  }
  std::vector<std::string> appeared;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Cuts off the bucket directory and the slash, so that a "late" in the path of the temporary
    // directory cannot match.
    std::string rel = e.path().string().substr(dir.size() + 1);
    // Searches the whole relative path, which also catches records under .quarlo-meta and folders
    // made for a late key.
    if (rel.find("late") != std::string::npos) appeared.push_back(rel);
  }
  // The matcher prints the collected paths when it fails, so the stray files are named.
  EXPECT_THAT(appeared, ::testing::IsEmpty()) << "created after Close";
}

TEST_F(BucketTest, Counters) {
  bucket->AddRead(5);
  bucket->AddRead(7);
  bucket->AddWritten(3);
  // 5 + 7 = 12: reads add up, and the written bytes are counted apart from them.
  EXPECT_EQ(bucket->ReadBytes(), 12);
  EXPECT_EQ(bucket->WrittenBytes(), 3);
  auto free = bucket->FreeBytes();
  ASSERT_TRUE(free);
  // The amount depends on the machine, so being positive is all that can be checked.
  EXPECT_GT(*free, 0);
}

}  // namespace
}  // namespace quarlo::storage::testing
